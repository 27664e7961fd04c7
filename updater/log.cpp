#include "uMain.h"

#include "platform/textutil.h"

#include <QDateTime>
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

void AddLine(QPlainTextEdit *memo, const std::string &text)
{
    QTextDocument *doc = memo->document();
    const bool noLines = doc->isEmpty() && doc->firstBlock().userState() != kHasLine;
    QTextCursor cursor(doc);
    cursor.movePosition(QTextCursor::End);
    if (!noLines)
        cursor.insertBlock();
    cursor.insertText(QString::fromStdString(text));
    doc->firstBlock().setUserState(kHasLine);
    QScrollBar *bar = memo->verticalScrollBar();
    bar->setValue(bar->maximum());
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
