#include "memofeed.h"

#include <QPlainTextEdit>
#include <QScrollBar>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

namespace vardel {

namespace {
// A document always holds one block, so an empty memo and a memo holding one
// empty line look alike; the first block carries this mark once a line was
// added, so that empty messages still count as lines.
constexpr int kHasLine = 1;

// Laying out a line costs time that grows faster than its length, and a
// line from a server may be megabytes long: the memo shows its beginning
// and how much was left out; the log file keeps it whole.
constexpr size_t kMemoLineBytes = 4096;

QString MemoText(const std::string &text)
{
    if (text.size() <= kMemoLineBytes)
        return QString::fromStdString(text);
    size_t cut = kMemoLineBytes;
    // Not inside a character.
    while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
        --cut;
    return QString::fromUtf8(text.data(), static_cast<qsizetype>(cut)) +
           QString::fromStdString(" … [+" + std::to_string(text.size() - cut) + " bájt]");
}
} // namespace

TMemoFeed::TMemoFeed(QPlainTextEdit *memo, int intervalMs) : QObject(memo), memo_(memo)
{
    timer_.setSingleShot(true);
    timer_.setInterval(intervalMs);
    connect(&timer_, &QTimer::timeout, this, &TMemoFeed::Flush);
}

void TMemoFeed::Add(const std::string &line)
{
    pending_.append(MemoText(line));
    emit lineAdded(pending_.back());
    if (!timer_.isActive())
        timer_.start();
}

void TMemoFeed::Flush()
{
    timer_.stop();
    if (pending_.isEmpty())
        return;
    const QString text = pending_.join(QLatin1Char('\n'));
    pending_.clear();
    // The view follows the newest line unless the user moved it: it is at
    // the bottom, or where the last batch put it (a shorter window keeps its
    // top line and so leaves the bottom). The memo's own following would
    // miss a first batch longer than the view, and a page up.
    QScrollBar *bar = memo_->verticalScrollBar();
    const bool follow = bar->value() >= bar->maximum() || bar->value() == followedTop_;
    QTextDocument *doc = memo_->document();
    // One paragraph per line, the first one in the empty block a new
    // document holds.
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    if (doc->firstBlock().userState() == kHasLine)
        cursor.insertBlock();
    cursor.insertText(text);
    doc->firstBlock().setUserState(kHasLine);
    if (follow)
        bar->setValue(bar->maximum());
    followedTop_ = follow ? bar->value() : -1;
}

} // namespace vardel
