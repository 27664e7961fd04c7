// Starting the after-update program.
#include "support/peer.h"
#include "support/app.h"
#include "support/faultserver.h"
#include "support/install.h"

#include "platform/process.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <sstream>
#include <thread>

using namespace testsupport;

namespace {

// Polls every 10 ms for at most 30 seconds; true as soon as `done` holds, false when time runs
// out.
bool WaitFor(const std::function<bool()> &done)
{
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while (std::chrono::steady_clock::now() < deadline) {
        if (done())
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

std::string RealPath(const std::string &path)
{
    char buf[PATH_MAX];
    // Resolves links so the result compares with what `pwd -P` prints in the helper; an
    // unresolvable path is returned unchanged.
    return ::realpath(path.c_str(), buf) ? std::string(buf) : path;
}

// The fields of /proc/<pid>/stat after the command name: state, ppid, pgrp, session.
struct ProcStat {
    // The defaults '?' and -1 stay when the fields cannot be read.
    char state = '?';
    long ppid = -1, pgrp = -1, session = -1;
};

bool ReadProcStat(const std::string &pid, ProcStat &out)
{
    std::string text;
    try {
        text = ReadFile("/proc/" + pid + "/stat");
    } catch (const std::exception &) {
        return false;
    }
    // The command name sits in parentheses and may itself hold blanks or ')', so parsing starts
    // after the last ')'.
    const auto paren = text.rfind(')');
    if (paren == std::string::npos)
        return false;
    std::istringstream in(text.substr(paren + 1));
    return static_cast<bool>(in >> out.state >> out.ppid >> out.pgrp >> out.session);
}

std::vector<std::string> ZombieChildren()
{
    std::vector<std::string> zombies;
    DIR *d = ::opendir("/proc");
    // When /proc cannot be opened the loop ends at once, and the list is empty.
    while (const dirent *e = d ? ::readdir(d) : nullptr) {
        const std::string name = e->d_name;
        // Only all-digit entries of /proc are processes.
        if (name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        ProcStat st;
        // A zombie child of this test process: its parent is our pid and its state is Z.
        if (ReadProcStat(name, st) && st.ppid == ::getpid() && st.state == 'Z')
            zombies.push_back(name);
    }
    if (d)
        ::closedir(d);
    return zombies;
}

// Where the open descriptors of a process lead.
std::vector<std::string> OpenFiles(const std::string &pid)
{
    std::vector<std::string> files;
    const std::string dir = "/proc/" + pid + "/fd";
    DIR *d = ::opendir(dir.c_str());
    while (const dirent *e = d ? ::readdir(d) : nullptr) {
        char buf[PATH_MAX];
        // readlink adds no terminating NUL, so the text is built from the returned length; "." and
        // "..", which are no links, give -1 and are skipped.
        const ssize_t n = ::readlink((dir + "/" + e->d_name).c_str(), buf, sizeof buf);
        if (n > 0)
            files.emplace_back(buf, static_cast<size_t>(n));
    }
    if (d)
        ::closedir(d);
    return files;
}

void WriteScript(const std::string &path, const std::string &body)
{
    // The shebang line, with the 0755 mode set next, lets the file be started directly.
    WriteFile(path, "#!/bin/sh\n" + body);
    ::chmod(path.c_str(), 0755);
}

class AfterUpdateTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The window's timer is stopped at once, and mark counts the messages already logged, so
        // NewLogLines returns only those the test body causes.
        form = &app.Create("[Server]\nHost=x\n");
        form->timer.stop();
        mark = LogMessages(app.LogText()).size();
    }
    void TearDown() override
    {
        // Lets a helper still waiting end before its directory goes.
        WriteFile(rec / "release", "");
        if (Exists(rec / "record"))
            WaitFor([&] { return Exists(rec / "done"); });
    }

    // A program that records its pid, working directory and arguments, then
    // stays until the test releases it.
    void WriteHelper(const std::string &path)
    {
        const std::string r = rec.Path();
        // The record is written under a temporary name and moved into place, so Record never reads
        // it half-written. The helper then loops at most 600 times 0.05 s, about 30 s, until
        // release appears, and writes done when it leaves.
        WriteScript(path, "{ echo \"$$\"; pwd -P; for a in \"$@\"; do printf '[%s]\\n' \"$a\"; done; } > " +
                              r + "/record.tmp\n"
                              "mv " + r + "/record.tmp " + r + "/record\n"
                              "i=0\n"
                              "while [ ! -e " + r + "/release ] && [ $i -lt 600 ]; do sleep 0.05; i=$((i+1)); done\n"
                              "echo done > " + r + "/done\n");
    }
    // The helper's record: pid, working directory, then "[argument]" lines.
    std::vector<std::string> Record()
    {
        // An empty list when no record appears within the wait.
        if (!WaitFor([&] { return Exists(rec / "record"); }))
            return {};
        std::vector<std::string> lines;
        std::istringstream in(ReadFile(rec / "record"));
        for (std::string line; std::getline(in, line);)
            lines.push_back(line);
        return lines;
    }
    std::vector<std::string> NewLogLines() const
    {
        const auto all = LogMessages(app.LogText());
        // Skips the first `mark` messages, those logged before the test body.
        return {all.begin() + static_cast<long>(mark), all.end()};
    }

    AppFixture app;
    vardel::TfrmMain *form = nullptr;
    // Holds record, release and done, apart from the app directory.
    TempDir rec;
    size_t mark = 0;
};

TEST_F(AfterUpdateTest, StartsTheProgramInAppDirWithLiteralArguments)
{
    WriteHelper(app.Path("helper.sh"));
    Peer(*form).FRun() = "helper.sh";
    // Blanks, tabs, a quoted group, an empty quoted argument, quotes inside a word and shell
    // syntax; the expected list below shows each taken literally, with nothing run by a shell.
    Peer(*form).FParams() = "--updated \"two words\"  plain\ttab \"\" a\"b c\"d ; touch pwned $(touch pwned2) `touch pwned3` 'q'";
    // The test's working directory must differ from the app directory, or the working-directory
    // check could not tell them apart.
    ASSERT_NE(RealPath("."), RealPath(app.AppDir()));

    Peer(*form).RunAfterUpdate();

    const auto lines = Record();
    ASSERT_GE(lines.size(), 2u);
    // The second record line is the helper's working directory.
    EXPECT_EQ(lines[1], RealPath(app.AppDir()));
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 2, lines.end()),
              (std::vector<std::string>{"[--updated]", "[two words]", "[plain]", "[tab]", "[]", "[ab cd]",
                                        "[;]", "[touch]", "[pwned]", "[$(touch]", "[pwned2)]",
                                        "[`touch]", "[pwned3`]", "['q']"}));
    // Still waiting for its release: we did not wait for it.
    EXPECT_FALSE(Exists(rec / "done"));
    // The helper is not a child of this process, runs in another session, and leaves no zombie
    // child behind.
    ProcStat helper, self;
    ASSERT_TRUE(ReadProcStat(lines[0], helper));
    ASSERT_TRUE(ReadProcStat(std::to_string(::getpid()), self));
    EXPECT_NE(helper.ppid, ::getpid()) << "not our child, so never our zombie";
    EXPECT_NE(helper.session, self.session);
    EXPECT_EQ(ZombieChildren(), std::vector<std::string>());
    EXPECT_EQ(NewLogLines(), std::vector<std::string>());

    WriteFile(rec / "release", "");
    ASSERT_TRUE(WaitFor([&] { return Exists(rec / "done"); }));
    // After the helper ends, none of the shell commands in the parameters ran, in the app
    // directory or in the test's working directory.
    for (const char *name : {"pwned", "pwned2", "pwned3"}) {
        EXPECT_FALSE(Exists(app.Path(name))) << name;
        EXPECT_FALSE(Exists(name)) << name;
    }
}

TEST_F(AfterUpdateTest, AbsoluteRunIsStillTakenUnderAppDir)
{
    MakeDirs(app.Path("sub"));
    WriteHelper(app.Path("sub/helper.sh"));
    // The leading "/" does not make Run absolute: the helper lives at sub/helper.sh under the app
    // directory.
    Peer(*form).FRun() = "/sub/helper.sh";
    Peer(*form).FParams() = "";

    Peer(*form).RunAfterUpdate();

    const auto lines = Record();
    ASSERT_EQ(lines.size(), 2u) << "no arguments for empty parameters";
    EXPECT_EQ(lines[1], RealPath(app.AppDir()));
}

TEST_F(AfterUpdateTest, StartedProgramHoldsNoneOfOurFilesOrLocks)
{
    const std::string held = app.Path("held");
    const int fd = ::open(held.c_str(), O_RDWR | O_CREAT, 0644); // inheritable on purpose
    ASSERT_GE(fd, 0);
    // An exclusive flock on a descriptor held while the helper starts.
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    WriteHelper(app.Path("helper.sh"));
    Peer(*form).FRun() = "helper.sh";

    Peer(*form).RunAfterUpdate();

    const auto lines = Record();
    ASSERT_FALSE(lines.empty());
    // Neither the locked file nor the updater's log may be among the helper's open descriptors.
    for (const auto &file : OpenFiles(lines[0])) {
        EXPECT_NE(file, held);
        EXPECT_NE(file, app.Path("Vardel.log"));
    }
    ::close(fd);
    app.form.reset();
    // While the program lives, a second run of the updater opens the log and
    // the other file can be locked again.
    EXPECT_NO_THROW(app.CreateWithArgs({}));
    const int again = ::open(held.c_str(), O_RDWR);
    // flock locks belong to the open file, so this would fail had the helper inherited the locked
    // descriptor.
    EXPECT_EQ(::flock(again, LOCK_EX | LOCK_NB), 0);
    ::close(again);
    // The helper is still waiting, so the checks above ran while it lived.
    EXPECT_FALSE(Exists(rec / "done"));
}

// The desktop's opener is used only where the run has a display that
// opened, the window's own answer: what the environment names counts for
// nothing.
TEST_F(AfterUpdateTest, OtherFilesAreOpenedOnlyWithADisplay)
{
    EnvGuard path("PATH"), display("DISPLAY"), wayland("WAYLAND_DISPLAY");
    TempDir bin;
    // A fake xdg-open placed first on PATH appends its working directory, argument count and first
    // argument to calls.
    WriteScript(bin / "xdg-open", "echo \"$(pwd -P)|$#|$1\" >> " + bin.Path() + "/calls\n");
    ::setenv("PATH", (bin.Path() + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "")).c_str(), 1);
    WriteFile(app.Path("doc.txt"), "text");
    WriteFile(app.Path("unopened.txt"), "text");
    Peer(*form).FParams() = "--ignored";

    // Nothing to start: no display that opened, though both are named; an
    // empty Run; a missing file.
    ::setenv("DISPLAY", ":0", 1);
    ::setenv("WAYLAND_DISPLAY", "wayland-0", 1);
    // Counts as no opened display even though DISPLAY and WAYLAND_DISPLAY are set; 1 is the
    // opposite and stays for the cases after.
    vardel::SetRealDisplayForTesting(0);
    Peer(*form).FRun() = "unopened.txt";
    Peer(*form).RunAfterUpdate();
    vardel::SetRealDisplayForTesting(1);
    Peer(*form).FRun() = "";
    Peer(*form).RunAfterUpdate();
    Peer(*form).FRun() = "missing.txt";
    // A Run naming a missing file must not throw.
    EXPECT_NO_THROW(Peer(*form).RunAfterUpdate());

    // A display that opened: the document goes to its default application,
    // whatever the environment still names.
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    Peer(*form).FRun() = "doc.txt";
    Peer(*form).RunAfterUpdate();

    ASSERT_TRUE(WaitFor([&] { return Exists(bin / "calls"); }));
    // The opener's process must be reaped too.
    EXPECT_TRUE(WaitFor([&] { return ZombieChildren().empty(); }));
    // Exactly one call, from the app directory, with one argument, the full document path: Params
    // never reach the opener.
    EXPECT_EQ(ReadFile(bin / "calls"), RealPath(app.AppDir()) + "|1|" + app.AppDir() + "doc.txt\n");
    EXPECT_EQ(NewLogLines(), std::vector<std::string>());
}

// Without a display the updater runs on the offscreen platform; the program
// it starts may have one, and gets the environment the updater was given.
TEST(AfterUpdateProgram, GetsTheEnvironmentTheUpdaterWasStartedWith)
{
    // Every request is answered with version 1.0, which equals LastVersion, so the run finds
    // nothing newer.
    FaultServer server([](FaultConnection &conn, const std::string &, int) {
        conn.Send(HttpAnswer("HTTP/1.1 200 OK", "1.0\n"));
        return false;
    });
    Install inst;
    // Writes its environment, NUL-separated, to the standard output it
    // shares with the updater.
    std::filesystem::copy_file("/usr/bin/env", inst.Path("dumpenv"));
    inst.WriteIni("[Server]\nHost=127.0.0.1\nPort=" + std::to_string(server.Port()) +
                  "\n[Resource]\nName=/p/\nVersionPath=/version.txt\nLastVersion=1.0\n"
                  "[AfterUpdate]\nRun=dumpenv\nParams=-0\n");
    // VARDEL_ENV_CHECK holds non-ASCII text and a blank, so it checks that values arrive unchanged
    // byte for byte.
    std::vector<std::string> given{"PATH=/usr/bin:/bin", "HOME=" + inst.Path(), "LANG=C.UTF-8",
                                   "VARDEL_ENV_CHECK=két szó"};
    // A sanitizer build needs its settings (and the leak scan its suppressions).
    for (const char *name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS"})
        if (const char *value = std::getenv(name))
            given.push_back(std::string(name) + "=" + value);
    // env -i starts the updater with only the given variables, each in single quotes.
    std::string environment = "env -i";
    for (const auto &var : given)
        environment += " '" + var + "'";

    const auto r = inst.Run({}, 60, environment, false);

    ASSERT_EQ(r.status, 0) << inst.Log();
    ASSERT_TRUE(Contains(LogMessages(inst.Log()), "Úgy tűnik ez már a legújabb verzió...")) << inst.Log();
    std::vector<std::string> started;
    // Splits the output at each NUL; env -0 ends every entry with one, so the last entry is taken
    // too.
    for (size_t at = 0, end; (end = r.output.find('\0', at)) != std::string::npos; at = end + 1)
        started.push_back(r.output.substr(at, end - at));
    // Both sides are sorted, since env need not print in the order given.
    std::sort(started.begin(), started.end());
    std::sort(given.begin(), given.end());
    // Equal lists mean nothing was added, dropped or changed on the way to the started program.
    EXPECT_EQ(started, given);
}

TEST(SplitParams, BlanksSeparateAndDoubleQuotesGroup)
{
    struct Case {
        std::string params;
        std::vector<std::string> args;
    };
    // Blanks and tabs separate; double quotes group and are removed, even inside a word; an
    // unterminated quote runs to the end; single quotes, backslashes and shell characters are
    // plain text.
    const Case cases[] = {
        {"", {}},
        {"   \t ", {}},
        {"--updated --create-desktop-icon", {"--updated", "--create-desktop-icon"}},
        {"  a\t\tb  ", {"a", "b"}},
        {"\"two words\" x", {"two words", "x"}},
        {"a\"b c\"d", {"ab cd"}},
        {"\"\"", {""}},
        {"x \"\" y", {"x", "", "y"}},
        {"\"unterminated rest", {"unterminated rest"}},
        {"'single quotes' \\\"", {"'single", "quotes'", "\\"}},
        {"$HOME;|&>", {"$HOME;|&>"}},
        {"ár víz", {"ár", "víz"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vardel::SplitParams(c.params), c.args) << c.params;
}

} // namespace
