#include "uMain.h"

#include "platform/textutil.h"

#include <QDateTime>
#include <QPlainTextEdit>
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

void AddLine(QPlainTextEdit *memo, const std::string &text)
{
    QTextDocument *doc = memo->document();
    const bool hasLine = doc->firstBlock().userState() == kHasLine;
    if (!hasLine || doc->isEmpty()) {
        QTextCursor cursor(doc);
        cursor.movePosition(QTextCursor::End);
        if (hasLine)
            cursor.insertBlock();
        cursor.insertText(MemoText(text));
        doc->firstBlock().setUserState(kHasLine);
        return;
    }
    // Appending keeps the view at the bottom without a layout pass per line.
    memo->appendPlainText(MemoText(text));
}
} // namespace

void TfrmMain::Log(const std::string &msg)
{
    // The memo first, so the message is on screen even if the file fails.
    AddLine(m, msg);
    const std::string line = DateTimeToStr(QDateTime::currentDateTime()) + ": " + msg + "\r\n";
    // One unbuffered write; a failed write is ignored and the run goes on.
    (void)FLog->Write(line.data(), line.size());
}

} // namespace vardel
