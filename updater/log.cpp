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

void AddLine(QPlainTextEdit *memo, const std::string &text)
{
    QTextDocument *doc = memo->document();
    const bool hasLine = doc->firstBlock().userState() == kHasLine;
    if (!hasLine || doc->isEmpty()) {
        QTextCursor cursor(doc);
        cursor.movePosition(QTextCursor::End);
        if (hasLine)
            cursor.insertBlock();
        cursor.insertText(QString::fromStdString(text));
        doc->firstBlock().setUserState(kHasLine);
        return;
    }
    // Appending keeps the view at the bottom without a layout pass per line.
    memo->appendPlainText(QString::fromStdString(text));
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
