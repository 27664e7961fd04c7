/*
 * Gives tests a way into the main window's non-public steps and fields through a small wrapper
 * that holds a reference to the form. Two macros generate the members. One forwards any arguments
 * to the form's method of the same name and returns exactly what it returns. The other returns a
 * reference to the field, so tests can read or assign it. The peer owns nothing and refers to the
 * form throughout, so it must not be used after that form is gone.
 */
#pragma once

#include "updater/uMain.h"

#include <utility>

namespace vardel {

// The tests' way to the main window's steps and fields, which the window
// keeps to itself: Peer(form).HttpGet("/x"), Peer(form).FAborted() = true.
class TfrmMainPeer {
public:
    explicit TfrmMainPeer(TfrmMain &form) : form_(form) {}

// decltype(auto) keeps the step's exact return type, references included, and perfect forwarding
// passes lvalues and temporaries through unchanged.
#define VARDEL_PEER_STEP(name)                                                                     \
    template <typename... TArgs>                                                                   \
    decltype(auto) name(TArgs &&...args)                                                           \
    {                                                                                              \
        return form_.name(std::forward<TArgs>(args)...);                                           \
    }
// auto & yields a reference to the form's own field, so an assignment through the peer changes the
// form itself.
#define VARDEL_PEER_FIELD(name)                                                                    \
    auto &name() { return form_.name; }

    VARDEL_PEER_STEP(Log)
    VARDEL_PEER_STEP(FlushMemo)
    VARDEL_PEER_STEP(LoadSection)
    VARDEL_PEER_STEP(BodyFileName)
    VARDEL_PEER_STEP(SetupProxy)
    VARDEL_PEER_STEP(HttpGet)
    VARDEL_PEER_STEP(HttpGetListing)
    VARDEL_PEER_STEP(HttpGetVersionFile)
    VARDEL_PEER_STEP(ExtractLinks)
    VARDEL_PEER_STEP(GetVersionList)
    VARDEL_PEER_STEP(IsParentLink)
    VARDEL_PEER_STEP(ReadLatestVersionName)
    VARDEL_PEER_STEP(DownloadDir)
    VARDEL_PEER_STEP(CopyAllFiles)
    VARDEL_PEER_STEP(ProcessSection)
    VARDEL_PEER_STEP(RunAfterUpdate)

    VARDEL_PEER_FIELD(FIni)
    VARDEL_PEER_FIELD(FLog)
    VARDEL_PEER_FIELD(FSuffix)
    VARDEL_PEER_FIELD(FServerSection)
    VARDEL_PEER_FIELD(FProxySection)
    VARDEL_PEER_FIELD(FResourceSection)
    VARDEL_PEER_FIELD(FDestinationSection)
    VARDEL_PEER_FIELD(FProto)
    VARDEL_PEER_FIELD(FHost)
    VARDEL_PEER_FIELD(FPort)
    VARDEL_PEER_FIELD(FProxyHost)
    VARDEL_PEER_FIELD(FProxyPort)
    VARDEL_PEER_FIELD(FProxyUser)
    VARDEL_PEER_FIELD(FProxyPassword)
    VARDEL_PEER_FIELD(FRun)
    VARDEL_PEER_FIELD(FParams)
    VARDEL_PEER_FIELD(FResourceName)
    VARDEL_PEER_FIELD(FLastVersionDir)
    VARDEL_PEER_FIELD(FLastVersion)
    VARDEL_PEER_FIELD(FVersionPath)
    VARDEL_PEER_FIELD(FDownloadDir)
    VARDEL_PEER_FIELD(FInstallDir)
    VARDEL_PEER_FIELD(FCheckWritable)
    VARDEL_PEER_FIELD(FReplicate)
    VARDEL_PEER_FIELD(FSectionNo)
    VARDEL_PEER_FIELD(FAborted)

#undef VARDEL_PEER_STEP
#undef VARDEL_PEER_FIELD

private:
    TfrmMain &form_;
};

// Returned by value; the copy still refers to `form`.
inline TfrmMainPeer Peer(TfrmMain &form) { return TfrmMainPeer(form); }

} // namespace vardel
