#include "uMain.h"

#include "memofeed.h"

#include "platform/datetime.h"
#include "platform/filecopy.h"
#include "platform/fileutil.h"
#include "utils.h"

#include <cerrno>

namespace vardel {

namespace {
// The lock keeps a second instance out only on the file that the name
// holds: one that another instance moved aside between our open and our
// lock is not the log any more, and that instance runs.
std::unique_ptr<TFileStream> OpenHeld(const std::string &name, unsigned mode)
{
    auto stream = std::make_unique<TFileStream>(name, mode);
    if (!IsFileAt(stream->Handle(), name))
        RaiseFileError((mode & fmCreate) == fmCreate, name, InUseReason());
    return stream;
}
} // namespace

void TfrmMain::OpenLog()
{
    const std::string name = AppDir() + kLogName;
    if (!FileExists(name)) {
        FLog = OpenHeld(name, fmCreate | fmOpenWrite);
        return;
    }
    FLog = OpenHeld(name, fmOpenWrite | fmShareDenyWrite);
    if (FLog->Size() <= kMaxLogBytes) {
        FLog->Seek(0, SEEK_END);
        return;
    }
    // Moved only while it is held, so never from under a running instance;
    // the old one is let go only once the new one is held in its place.
    const std::string old = name + kOldLogSuffix;
    if (RenameFileReplace(name, old)) {
        FLog = OpenHeld(name, fmCreate | fmOpenWrite);
        return;
    }
    // Nothing has moved: the run goes on in the log it holds.
    const int err = errno;
    FLog->Seek(0, SEEK_END);
    Log("A napló nem nevezhető át: " + name + " -> " + old + ": " + SysErrorMessage(err));
}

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
