#include "http.h"

#include "uMain.h"

#include "platform/application.h"
#include "platform/exceptions.h"
#include "platform/fileutil.h"
#include "rules/text.h"
#include "utils.h"

#include <QProgressBar>

#include <chrono>
#include <climits>
#include <cstdio>
#include <thread>

namespace vardel {

namespace {
int g_retryPauseMs = 300;
// Repeats after the first attempt: 22 attempts in all.
constexpr int kMaxRepeats = 21;
} // namespace

int SetRetryPauseMsForTesting(int ms)
{
    const int old = g_retryPauseMs;
    g_retryPauseMs = ms;
    return old;
}

std::string TfrmMain::BodyFileName() const { return AppDir() + kScratchName; }

void TfrmMain::SetupProxy()
{
    // Never cleared: a later set without a proxy host keeps this one.
    if (FProxyHost.empty())
        return;
    http.ProxyParams.ProxyServer = FProxyHost;
    http.ProxyParams.ProxyPort = FProxyPort;
    http.ProxyParams.ProxyUsername = FProxyUser;
    http.ProxyParams.ProxyPassword = FProxyPassword;
}

void TfrmMain::HttpGet(const std::string &path, const TBodyLimit &limit)
{
    // After the abort button no request starts (see httpWork).
    if (FAborted)
        Abort();
    const std::string bodyName = BodyFileName();
    // A file that is not there is not deleted either; the creation decides.
    (void)DeleteFile(bodyName);
    TFileStream stream(bodyName, fmCreate | fmShareDenyWrite);
    // What a failed request wrote is of no use and may fill the disk: the
    // space comes back at once.
    struct EmptyUnlessDone {
        TFileStream &stream;
        bool done = false;
        ~EmptyUnlessDone()
        {
            if (!done)
                (void)stream.Empty();
        }
    } guard{stream};
    for (int failures = 0;; ++failures) {
        try {
            const std::string url = FProto + "://" + FHost + ":" + IntToStr(FPort) + path;
            Log("    GET " + url);
            // Nothing of a broken attempt may stay in the file; the first
            // attempt has it new and empty.
            if (failures > 0) {
                if (!stream.Empty())
                    stream.SetSize(0);
                stream.Seek(0, SEEK_SET);
            }
            http.Get(url, stream, limit);
            ProcessMessages();
            break;
        } catch (const Exception &e) {
            if (!RetryAfter(e, failures))
                throw;
            // Blocking on purpose: no window message is handled here.
            std::this_thread::sleep_for(std::chrono::milliseconds(g_retryPauseMs));
        }
    }
    guard.done = true;
    ProcessMessages();
}

// The retry policy of every request, in one place. `failures` counts the
// attempts that failed before this one.
bool TfrmMain::RetryAfter(const Exception &error, int failures)
{
    // The abort button cut the transfer, the body was refused, or the
    // request could not be made or its body not written (a full disk, a
    // quota, a read-only filesystem): no line, no further attempt, since
    // another would fail alike and cost the whole body again. The set's
    // message says why.
    if (dynamic_cast<const EAbort *>(&error) || dynamic_cast<const EBodyTooLarge *>(&error) ||
        dynamic_cast<const EStreamError *>(&error) || dynamic_cast<const EBadUrl *>(&error))
        return false;
    // An error status is the server's answer: asking again changes nothing.
    if (const auto *status = dynamic_cast<const EIdHTTPProtocolException *>(&error)) {
        Log("HTTP " + IntToStr(status->ErrorCode) + ": " + status->Message());
        return false;
    }
    // Anything else came without a status (no connection, name resolution,
    // TLS, a stall, a lost or cut connection) and may pass: tried
    // again after a pause, 22 attempts in all.
    Log(error.Message());
    Log("HIBA(" + IntToStr(failures) + ") - hamarosan újra próbálom");
    return failures < kMaxRepeats;
}

void TfrmMain::httpWork(TWorkMode, int64_t AWorkCount)
{
    const int64_t length = http.ResponseContentLength();
    // The bar counts in int: large lengths are shown in coarser units.
    int shift = 0;
    while (length > 0 && (length >> shift) > INT_MAX)
        ++shift;
    if (length > 0)
        ProgressBar->setMaximum(static_cast<int>(length >> shift));
    if (AWorkCount >= 0 && AWorkCount <= length)
        ProgressBar->setValue(static_cast<int>(AWorkCount >> shift));
    ProcessMessages();
    // The abort button ends the transfer under way, and with it the set:
    // neither the rest of a large file nor a stalled server keeps the
    // program waiting.
    if (FAborted)
        Abort();
}

} // namespace vardel
