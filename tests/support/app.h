#pragma once

#include "servers.h"

#include "platform/application.h"
#include "platform/gui/window.h"
#include "platform/gui/dialogs.h"
#include "updater/uMain.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace testsupport {

// An install directory in which the program seems to run: its executable
// path points there, so the log, "BODY" and the defaults land there.
class AppFixture {
public:
    AppFixture()
    {
        vardel::SetExeNameForTesting(dir.Path() + "/vardel");
        vardel::ResetTerminatedForTesting();
    }
    ~AppFixture()
    {
        form.reset();
        vardel::SetExeNameForTesting("");
        vardel::SetCommandLine({});
        vardel::SetDialogHandlerForTesting(nullptr);
        vardel::SetRealDisplayForTesting(-1);
        vardel::ResetTerminatedForTesting();
    }

    std::string AppDir() const { return dir.Path() + "/"; }
    std::string Path(const std::string &name) const { return dir / name; }

    // Writes the configuration as "vardel.ini" beside the executable and
    // creates the window with no argument (or with the given arguments).
    vardel::TfrmMain &Create(const std::string &ini, const std::vector<std::string> &args = {})
    {
        WriteFile(Path("vardel.ini"), ini);
        return CreateWithArgs(args);
    }
    vardel::TfrmMain &CreateWithArgs(const std::vector<std::string> &args)
    {
        std::vector<std::string> cl{dir.Path() + "/vardel"};
        cl.insert(cl.end(), args.begin(), args.end());
        vardel::SetCommandLine(cl);
        form = std::make_unique<vardel::TfrmMain>();
        return *form;
    }
    std::string LogText() const
    {
        return Exists(Path("Vardel.log")) ? ReadFile(Path("Vardel.log")) : std::string();
    }

    TempDir dir;
    std::unique_ptr<vardel::TfrmMain> form;
};

// The messages of a log file, without their time stamps.
std::vector<std::string> LogMessages(const std::string &logText);

// Whether `lines` hold `line`.
bool Contains(const std::vector<std::string> &lines, const std::string &line);
// Success when `expected` stand in `lines` in this order, other lines
// between them allowed.
::testing::AssertionResult InOrder(const std::vector<std::string> &lines,
                                   const std::vector<std::string> &expected);

} // namespace testsupport
