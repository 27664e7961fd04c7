#include "uMain.h"

#include "platform/gui/dialogs.h"
#include "platform/exceptions.h"
#include "platform/filecopy.h"
#include "platform/fileutil.h"
#include "rules/linknames.h"
#include "rules/versions.h"
#include "rules/text.h"
#include "utils.h"

#include <QPushButton>

#include <cerrno>
#include <functional>

namespace vardel {

namespace {
const char *const kSeparator = "-------------------------------";
} // namespace

void TfrmMain::PrepareVersionDownload(const std::string &downloadBase,
                                      const std::string &installTarget)
{
    const std::string mark = FDownloadDir + PathDelim + kDownloadMarkName;
    if (!DirectoryExists(FDownloadDir))
        MkDir(FDownloadDir);
    // Through a link, what it holds is no longer in the download directory.
    if (IsSymLink(FDownloadDir))
        return;
    // Made just now, or left empty by a run stopped before its mark: nothing
    // in it is anyone else's.
    if (IsEmptyDirectory(FDownloadDir)) {
        const TFileStream created(mark, fmCreate);
        return;
    }
    // A directory that this program did not make is someone else's: it is
    // used as it is.
    if (!FileExists(mark) || IsSymLink(mark))
        return;
    // Only a download directory that holds downloads alone: where it is, or
    // holds, the install directory, the program or its configuration (the
    // directories coincide), a version's name, which the server chooses,
    // could name something installed there.
    for (const std::string &kept : {FInstallDir, installTarget, AppDir(), FIni->FileName()})
        if (IsSameOrInside(kept, downloadBase))
            return;
    Log("Korábbi letöltés törlése: " + FDownloadDir);
    std::string failed;
    if (const int err = EmptyDirectory(FDownloadDir, failed, kDownloadMarkName))
        throw Exception("Nem törölhető: " + failed + ": " + SysErrorMessage(err));
}

bool TfrmMain::UnlessAborted(const std::function<void()> &request)
{
    try {
        request();
        return true;
    } catch (const EAbort &) {
        // The silent abort of a declined question is no abort of the run.
        if (!FAborted)
            throw;
        return false;
    }
}

std::string TfrmMain::LatestVersionDir()
{
    TStringList list = VersionCandidates(GetVersionList());
    if (list.empty())
        throw Exception("Nincsenek elérhető verziók, talán rosszak a beállítások.");
    SortVersions(list);
    return list.back();
}

bool TfrmMain::FindVersion(std::string &newest, std::string &versionDir)
{
    if (!FVersionPath.empty()) {
        HttpGetVersionFile(FVersionPath);
        newest = ReadLatestVersionName();
        if (newest.empty())
            throw Exception("Az utolsó verzió neve nem határozható meg (" + FVersionPath +
                            "), nem lehet frissíteni.");
    } else {
        // The listing may be long: it is requested at most once per set.
        versionDir = LatestVersionDir();
        newest = versionDir;
    }
    if (newest == FLastVersion)
        return true;
    // A name that the configuration could not keep would be fetched again
    // on every run: it is refused before anything is downloaded.
    FIni->CheckValue("LastVersion", newest);
    if (versionDir.empty())
        versionDir = LatestVersionDir();
    FIni->CheckValue("LastVersionDir", versionDir);
    return false;
}

void TfrmMain::CheckWritable()
{
    if (FCheckWritable.empty() || !FileExists(FCheckWritable))
        return;
    Log("Írhatóság ellenőrzése: " + FCheckWritable);
    while (!FAborted) {
        try {
            TFileStream probe(FCheckWritable, fmOpenReadWrite | fmShareDenyWrite);
            return;
        } catch (const EFOpenError &e) {
            Log(e.Message());
            const std::string question =
                "Van elérhető új verzió, de a frissítést nem lehet elvégezni, mert a következő "
                "állomány nem írható: \r\r" +
                FCheckWritable +
                "\r\rHa már fut a program egy példánya, akkor lépjen ki belőle, mielőtt a "
                "frissítéseket elvégezné, és próbálja újra.\rSzeretné most újra megpróbálni?";
            if (MessageDlg("Kérdés", question, mtConfirmation, mbYes | mbNo) != mrYes)
                Abort();
        }
    }
}

void TfrmMain::ProcessSection(const std::string &suffix)
{
    Log("Következő szekció fedolgozása: " + suffix);
    LoadSection(suffix);
    SetupProxy();

    std::string newest, versionDir;
    bool current = false;
    if (!UnlessAborted([&] { current = FindVersion(newest, versionDir); })) {
        Log("Megszakítva.");
        return;
    }

    if (current) {
        Log("Úgy tűnik ez már a legújabb verzió...");
    } else {
        CheckWritable();
        if (FAborted) {
            Log("Megszakítva.");
            return;
        }

        Log("Frissítés erre a verzióra: " + newest);
        Log("Frissítés erre a könyvtárra: " + versionDir);
        // The version's link is a link of the listing like those below it:
        // requested with its HTML references undone, stored under its real
        // name. It is recorded as listed, so runs compare alike.
        const TListingEntry version = ClassifyLink(versionDir);
        const std::string downloadBase = FDownloadDir;
        const std::string versionDownload = downloadBase + PathDelim + version.LocalName;
        const std::string installTarget =
            FReplicate ? FInstallDir + PathDelim + version.LocalName : FInstallDir;
        // The copy would write into the tree it reads, without end. (The
        // same directory for both is a copy onto itself, which is kept.)
        if (WillBeInside(installTarget, versionDownload))
            throw Exception("A telepítés célkönyvtára (" + installTarget +
                            ") a verzió letöltési könyvtárán belül van (" + versionDownload +
                            "), nem lehet frissíteni.");
        Log(kSeparator);
        if (!DirectoryExists(FDownloadDir))
            MkDir(FDownloadDir);
        FDownloadDir = versionDownload;
        if (!DirectoryExists(FInstallDir))
            MkDir(FInstallDir);
        const std::string remote = EndsWith(FResourceName, "/", false)
                                       ? FResourceName + version.Request
                                       : FResourceName + "/" + version.Request;
        PrepareVersionDownload(downloadBase, installTarget);
        downloadedFiles_ = 0;
        DownloadDir(remote, FDownloadDir, "");
        Log(kSeparator);
        if (FAborted) {
            Log("Megszakítva.");
            return;
        }
        // A sign-in page, a directory not yet filled or a listing that could
        // not be read: recorded, it would pass for the installed release.
        if (downloadedFiles_ == 0)
            throw Exception("Nincs letölthető állomány a verzió könyvtárában (" + remote +
                            "), nem lehet frissíteni.");
        if (FReplicate) {
            FInstallDir = FInstallDir + PathDelim + version.LocalName;
            if (!DirectoryExists(FInstallDir))
                MkDir(FInstallDir);
        }
        if (FAborted) {
            Log("Megszakítva.");
            return;
        }
        CopyAllFiles(FDownloadDir, FInstallDir, false, true);
        // The version is recorded only once the copied tree is on the disk,
        // so a crash before that makes the next run copy it again.
        if (!FlushToDisk(FInstallDir)) {
            const int err = errno;
            throw Exception("Nem másolható: \r" + FDownloadDir + " -> " + FInstallDir + ": " +
                            SysErrorMessage(err));
        }
        FIni->WriteString(FResourceSection, "LastVersion", newest);
        FIni->WriteString(FResourceSection, "LastVersionDir", versionDir);
    }

    Log(kSeparator);
    RunAfterUpdate();
    btnRun->setEnabled(false);
}

} // namespace vardel
