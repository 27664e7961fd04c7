#pragma once

#include "platform/exceptions.h"
#include "platform/filestream.h"
#include "platform/httpclient.h"
#include "platform/inifile.h"
#include "rules/linknames.h"

#include <QElapsedTimer>
#include <QTimer>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QCloseEvent;
class QPlainTextEdit;
class QProgressBar;
class QPushButton;

namespace Ui {
class frmMain;
}

namespace vardel {

class TMemoFeed;

// How often the window paints, at most: more often costs more than the
// small files it shows being downloaded or copied.
inline constexpr int kPaintsPerSecond = 25;

// The program's own files beside its executable.
inline constexpr char kScratchName[] = "BODY";
inline constexpr char kLogName[] = "Vardel.log";
// A log past this size is kept as the old log ("Vardel.log.1") when a run
// starts, and a new one begins: runs add up, and one hostile listing
// alone writes hundreds of megabytes.
inline constexpr int64_t kMaxLogBytes = int64_t(16) << 20;
inline constexpr char kOldLogSuffix[] = ".1";
// Inside a version's download directory that the program made: it alone
// may be emptied. It is never installed.
inline constexpr char kDownloadMarkName[] = ".vardel-download";

// The main window: it carries the whole update run.
class TfrmMain : public QWidget {
    Q_OBJECT

public:
    // Chooses and opens the configuration file and the log, or shows the
    // help window for a help switch. Raises when the configuration is
    // missing or either file cannot be opened.
    explicit TfrmMain(QWidget *parent = nullptr);
    ~TfrmMain() override;

    // Components of the layout.
    QPushButton *btnAbort = nullptr;
    QPushButton *btnRun = nullptr;
    THttpClient http;
    QPlainTextEdit *m = nullptr;
    QWidget *pnlBottom = nullptr;
    QProgressBar *ProgressBar = nullptr;
    QTimer timer;

    // Whether a section set of this run failed, a declined writability
    // question included: the program then ends with status 1, however its
    // window is closed.
    bool SetFailed() const { return setFailed_; }

    // Event handlers.
    void btnAbortClick();
    void btnRunClick();
    void FormCreate();
    void httpWork(TWorkMode AWorkMode, int64_t AWorkCount);
    void timerTimer();

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    friend class TfrmMainPeer;

    // The steps of an update run; the window's own handlers are their only
    // callers, and the tests reach them through TfrmMainPeer.
    void Log(const std::string &msg);
    // Opens the log beside the executable for this run, held against a
    // second instance; one past kMaxLogBytes is kept as the old log first.
    void OpenLog();
    // Shows the log lines that still wait for the memo's next batch.
    void FlushMemo();
    void LoadSection(const std::string &suffix);
    std::string BodyFileName() const;
    void SetupProxy();
    void HttpGet(const std::string &path, const TBodyLimit &limit = {});
    // A request for a listing, or for the version file's first line; each
    // stops once its body is more than its reader takes.
    void HttpGetListing(const std::string &path);
    void HttpGetVersionFile(const std::string &path);
    TStringList ExtractLinks(const std::string &prefix, const std::string &logPrefix,
                             const std::string &filter);
    TStringList GetVersionList();
    bool IsParentLink(const std::string &link, const std::string &base) const;
    std::string ReadLatestVersionName();
    void DownloadDir(const std::string &remote, const std::string &localDir,
                     const std::string &logPrefix);
    void CopyAllFiles(const std::string &sourceDir, const std::string &targetDir,
                      bool clearAttributes, bool overwrite);
    void ProcessSection(const std::string &suffix);
    void RunAfterUpdate();

    // Fields, filled by the constructor and by LoadSection for each set.
    std::unique_ptr<TIniFile> FIni;
    std::unique_ptr<TFileStream> FLog;
    std::string FSuffix;
    std::string FServerSection;
    std::string FProxySection;
    std::string FResourceSection;
    std::string FDestinationSection;
    std::string FProto;
    std::string FHost;
    int32_t FPort = 0;
    std::string FProxyHost;
    int32_t FProxyPort = 0;
    std::string FProxyUser;
    std::string FProxyPassword;
    std::string FRun;
    std::string FParams;
    std::string FResourceName;
    std::string FLastVersionDir;
    std::string FLastVersion;
    std::string FVersionPath;
    std::string FDownloadDir;
    std::string FInstallDir;
    std::string FCheckWritable;
    bool FReplicate = false;
    int32_t FSectionNo = 0;
    bool FAborted = false;

    // Marks one of the window's own events as in progress for its lifetime.
    class TEventScope {
    public:
        explicit TEventScope(TfrmMain &form) : form_(form) { ++form_.eventDepth_; }
        ~TEventScope();
        TEventScope(const TEventScope &) = delete;
        TEventScope &operator=(const TEventScope &) = delete;

    private:
        TfrmMain &form_;
    };

    // Ends a set that failed: its message is the log's last line of the
    // set, and is shown.
    void FailSet(const std::string &message);
    // Whether a failed attempt of a request is made again, logging it.
    bool RetryAfter(const Exception &error, int failures);
    // Closes the window, which ends the program, once the event in progress
    // has returned; until then the window stays on screen.
    void Close();
    void CloseWhenIdle();
    // Runs `request`; false when the abort button cut the transfer under
    // way, which then ends the caller like its abort checks do.
    bool UnlessAborted(const std::function<void()> &request);
    // Finds the newest version name and, unless it is the recorded one (then
    // true), the version directory to download.
    bool FindVersion(std::string &newest, std::string &versionDir);
    // The last entry of the sorted version list.
    std::string LatestVersionDir();
    // Asks while the configured file refuses to be written; EAbort on No.
    void CheckWritable();
    // The listing that the last request left in "BODY"; one far larger than
    // any real listing is refused.
    std::string ReadListing() const;
    // Makes the version's download directory, or marks it as the program's
    // own when it finds it empty, or empties it when it bears the mark, so
    // that only what this run's listings name is installed; `downloadBase`
    // is the configured download directory, `installTarget` where the
    // version goes.
    void PrepareVersionDownload(const std::string &downloadBase, const std::string &installTarget);
    void CopyEntry(const std::string &sourceDir, const std::string &targetDir,
                   const std::string &entryName, bool clearAttributes, bool overwrite);

    std::unique_ptr<Ui::frmMain> ui_;
    TMemoFeed *memoFeed_ = nullptr; // owned by the memo
    QElapsedTimer lastRepaint_;
    int eventDepth_ = 0;
    int downloadDepth_ = 0; // levels of DownloadDir under way
    int downloadedFiles_ = 0; // files put in place by DownloadDir
    bool closeRequested_ = false;
    bool setFailed_ = false;
};

} // namespace vardel
