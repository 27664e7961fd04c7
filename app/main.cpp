#include "help/uHelp.h"
#include "platform/application.h"
#include "platform/displayprobe.h"
#include "platform/qtmessages.h"
#include "platform/gui/window.h"
#include "platform/gui/dialogs.h"
#include "updater/uMain.h"

#include <QApplication>
#include <QLibraryInfo>
#include <QLocale>
#include <QTranslator>

#include <exception>
#include <memory>
#include <string>
#include <vector>

int main(int argc, char *argv[])
{
    // Without a display that opens Qt would abort; the program runs as it
    // does headless. The choice goes to Qt alone: the environment, which the
    // after-update program inherits, stays as the program was given it.
    std::string platforms = vardel::QtPlatforms();
    // Qt would wait for ever on a display that accepts and never answers.
    const std::string silent = vardel::DropSilentDisplay(platforms);
    if (!silent.empty())
        vardel::WriteToStderr(silent);
    // Before Qt says anything: a script that keeps standard error gets the
    // program's own message, not the toolkit's notices ahead of it.
    vardel::FilterToolkitNotices(platforms.find(';') != std::string::npos);
    // Qt takes its own options (-reverse, -style, -platform, ...) out of the
    // arguments it is given: it gets none of the user's, so the first
    // argument is read as the user gave it.
    char platformOption[] = "-platform";
    std::vector<char *> qtArgv{argv[0]};
    if (!platforms.empty())
        qtArgv.insert(qtArgv.end(), {platformOption, platforms.data()});
    int qtArgc = static_cast<int>(qtArgv.size());
    qtArgv.push_back(nullptr);
    QApplication app(qtArgc, qtArgv.data());
    // Standard texts (dialog buttons) in Hungarian, as the rest of the window.
    QTranslator qtTranslator;
    if (qtTranslator.load(QLocale(QLocale::Hungarian), QStringLiteral("qtbase"), QStringLiteral("_"),
                          QLibraryInfo::path(QLibraryInfo::TranslationsPath)))
        app.installTranslator(&qtTranslator);

    std::vector<std::string> args;
    for (int i = 0; i < argc; ++i)
        args.emplace_back(argv[i]);
    vardel::SetCommandLine(args);

    std::unique_ptr<vardel::TfrmMain> frmMain;
    try {
        frmMain = std::make_unique<vardel::TfrmMain>();
    } catch (const std::exception &e) {
        // Nothing can be logged yet: the message goes to standard error, and
        // to a box only where someone can answer it.
        vardel::WriteToStderr(e.what());
        if (vardel::HasRealDisplay())
            vardel::ShowErrorBox(e.what());
        return 1;
    }
    // Never shown; kept for the program's whole life.
    vardel::TfrmHelp frmHelp;
    if (vardel::Terminated())
        return 0;
    frmMain->show();
    const int status = app.exec();
    // On a display the window of a failed set stays until the user closes
    // it, which ends the loop as a completed run does.
    return frmMain->SetFailed() ? 1 : status;
}
