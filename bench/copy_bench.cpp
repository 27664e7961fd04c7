// Times the copy of a downloaded tree into an install directory, as an
// update does it, next to `cp -r` of the same tree.
//
//   copy_bench SOURCE_DIR TARGET_DIR
#include "support/peer.h"
#include "platform/application.h"
#include "updater/uMain.h"

#include <QApplication>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 3) {
        std::fprintf(stderr, "usage: copy_bench SOURCE_DIR TARGET_DIR\n");
        return 2;
    }
    setenv("QT_QPA_PLATFORM", "offscreen", 0);
    QApplication app(argc, argv);
    const std::string target = argv[2];
    // The window wants a configuration and a log beside "its" executable.
    vardel::SetExeNameForTesting(target + "/vardel");
    std::ofstream(target + "/vardel.ini") << "";
    vardel::SetCommandLine({target + "/vardel"});
    vardel::TfrmMain form;
    const auto start = std::chrono::steady_clock::now();
    Peer(form).CopyAllFiles(argv[1], target, false, true);
    const double seconds =
        std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    std::printf("%.3f\n", seconds);
    return 0;
}
