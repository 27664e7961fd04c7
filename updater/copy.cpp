#include "uMain.h"

#include "platform/gui/dialogs.h"
#include "platform/dirsearch.h"
#include "platform/exceptions.h"
#include "platform/filecopy.h"
#include "platform/fileutil.h"
#include "utils.h"

#include <cerrno>

namespace vardel {

void TfrmMain::CopyAllFiles(const std::string &sourceDir, const std::string &targetDir,
                            bool clearAttributes, bool overwrite)
{
    // The search is closed where it ends; the record closes it too when an
    // exception passes.
    TSearchRec sr;
    int found = FindFirst(sourceDir + PathDelim + "*.*", faReadOnly | faDirectory, sr);
    while (found == 0) {
        if (FAborted) {
            Log("CopyAllFiles: Megszakítva.");
            FindClose(sr);
            return;
        }
        if (sr.Name != "." && sr.Name != "..")
            CopyEntry(sourceDir, targetDir, sr.Name, clearAttributes, overwrite);
        found = FindNext(sr);
    }
    FindClose(sr);
}

void TfrmMain::CopyEntry(const std::string &sourceDir, const std::string &targetDir,
                         const std::string &entryName, bool clearAttributes, bool overwrite)
{
    // Only a repaint, with the log lines so far: pending events wait until
    // the copy is over. Painting the window costs more than copying a small
    // file, so it is painted at most 25 times a second, which the eye cannot
    // tell from every entry.
    if (!lastRepaint_.isValid() || lastRepaint_.elapsed() >= 1000 / kPaintsPerSecond) {
        FlushMemo();
        repaint();
        lastRepaint_.start();
    }
    const std::string source = sourceDir + PathDelim + entryName;
    const std::string target = targetDir + PathDelim + entryName;
    // The download's mark is the program's, not the release's; one further
    // down, in a folder the program did not make, is not installed either.
    if (entryName == kDownloadMarkName) {
        if (sourceDir != FDownloadDir)
            Log("Kihagyva: " + target);
        return;
    }
    // A release that put its own scratch file or log in their place would
    // make every later run fail before its first request.
    if ((entryName == kScratchName || entryName == kLogName) && SameFile(targetDir, AppDir())) {
        Log("Kihagyva: " + target);
        return;
    }
    Log("Copy: " + target);

    if (DirectoryExists(source)) {
        if (!DirectoryExists(target) && !CreateDir(target)) {
            const int err = errno;
            throw Exception("Nem lehetett létrehozni ezt a könyvtárat: \r" + target + ": " +
                            SysErrorMessage(err));
        }
        CopyAllFiles(source, target, false, true);
        return;
    }

    // Asked only where the answer changes something: replacing is the copy's
    // own way with an existing file.
    if ((!overwrite || clearAttributes) && FileExists(target)) {
        if (!overwrite)
            throw Exception("Ez az állomány már létezik: " + target);
        int err = FileSetAttr(target, faArchive);
        if (err == 0 && !DeleteFile(target))
            err = errno;
        if (err != 0)
            throw Exception("Nem törölhető: " + target + ": " + SysErrorMessage(err));
    }
    if (!CopyFile(source, target)) {
        const int err = errno;
        throw Exception("Nem másolható: \r" + source + " -> " + target + ": " + SysErrorMessage(err));
    }
    if (clearAttributes && FileSetAttr(target, faArchive) != 0)
        ShowMessage("Figyelem! \rFile attribútum nem törölhető: \r" + target);
}

} // namespace vardel
