#include "uMain.h"

#include "help/uHelp.h"
#include "platform/application.h"
#include "platform/gui/window.h"
#include "platform/exceptions.h"
#include "platform/fileutil.h"
#include "memofeed.h"
#include "ui_frmMain.h"
#include "utils.h"

#include <QFontDatabase>

namespace vardel {

namespace {
bool IsHelpSwitch(const std::string &arg)
{
    return arg == "/?" || arg == "-h" || arg == "--help";
}
} // namespace

TfrmMain::TfrmMain(QWidget *parent) : QWidget(parent), ui_(std::make_unique<Ui::frmMain>())
{
    ui_->setupUi(this);
    // Started with the layout: the first set waits one interval from here,
    // and the rest of the construction runs meanwhile.
    connect(&timer, &QTimer::timeout, this, &TfrmMain::timerTimer);
    timer.setInterval(100);
    timer.start();
    btnAbort = ui_->btnAbort;
    btnRun = ui_->btnRun;
    m = ui_->m;
    pnlBottom = ui_->pnlBottom;
    ProgressBar = ui_->ProgressBar;
    // System menu and close box only.
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint |
                   Qt::WindowSystemMenuHint | Qt::WindowCloseButtonHint);
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(9);
    m->setFont(font);
    // The window paints at most 25 times a second, and the memo takes its
    // lines as often.
    LimitPaintRate(this, kPaintsPerSecond);
    memoFeed_ = new TMemoFeed(m, 1000 / kPaintsPerSecond);
    // The first keyboard focus follows the layout's tab order, the panel's
    // buttons before the memo: the first of them that takes it (the run
    // button is disabled at start). Qt would start the circle at the memo.
    for (QWidget *w : std::initializer_list<QWidget *>{btnRun, btnAbort, m}) {
        if (w->isEnabled()) {
            w->setFocus();
            break;
        }
    }

    http.Accept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
    http.UserAgent = "Mozilla/3.0 (compatible; Indy Library)";
    http.OnWork = [this](TWorkMode mode, int64_t count) { httpWork(mode, count); };
    connect(btnRun, &QPushButton::clicked, this, &TfrmMain::btnRunClick);
    connect(btnAbort, &QPushButton::clicked, this, &TfrmMain::btnAbortClick);

    FSectionNo = 1;
    FAborted = false;

    std::string path;
    if (ParamCount() < 1) {
        path = AppDir() + "vardel.ini";
        if (!FileExists(path))
            path = AppDir() + "autoupdate.ini";
        if (!FileExists(path))
            throw Exception("Nem található: vardel.ini");
    } else {
        const std::string arg = ParamStr(1);
        if (IsHelpSwitch(arg)) {
            TfrmHelp::ShowHelp();
            Terminate();
            return;
        }
        path = arg;
        if (!FileExists(path))
            throw Exception("Nem található: " + arg);
    }

    FIni = std::make_unique<TIniFile>(path);

    OpenLog();
    FormCreate();
}

TfrmMain::~TfrmMain()
{
    FIni.reset();
    FLog.reset();
}

void TfrmMain::FormCreate() {}

} // namespace vardel
