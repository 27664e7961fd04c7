#include "uMain.h"

#include "platform/textutil.h"

#include <QDateTime>
#include <QPlainTextEdit>

namespace vardel {

void TfrmMain::Log(const std::string &msg)
{
    // The memo first, so the message is on screen even if the file fails.
    m->appendPlainText(QString::fromStdString(msg));
    const std::string line = DateTimeToStr(QDateTime::currentDateTime()) + ": " + msg + "\r\n";
    // One write, unbuffered; a failed write is ignored and the run goes on.
    (void)FLog->Write(line.data(), line.size());
}

} // namespace vardel
