#include "uMain.h"

#include "memofeed.h"

#include "platform/datetime.h"

namespace vardel {

void TfrmMain::Log(const std::string &msg)
{
    // The memo first, so the message reaches the screen even if the file
    // fails; it shows it with the next batch.
    memoFeed_->Add(msg);
    const std::string line = DateTimeToStrNow() + ": " + msg + "\r\n";
    // One unbuffered write; a failed write is ignored and the run goes on.
    (void)FLog->Write(line.data(), line.size());
}

void TfrmMain::FlushMemo() { memoFeed_->Flush(); }

} // namespace vardel
