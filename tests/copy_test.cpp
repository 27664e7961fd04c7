// Copying a downloaded tree into the install directory.
#include "support/peer.h"
#include "support/app.h"
#include "support/child.h"

#include "platform/dirsearch.h"
#include "platform/exceptions.h"
#include "platform/filecopy.h"
#include "platform/fileutil.h"
#include "updater/memofeed.h"

#include <QCoreApplication>
#include <QPlainTextEdit>
#include <QTextBlock>

#include <gtest/gtest.h>

#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <grp.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <ctime>
#include <filesystem>
#include <functional>
#include <thread>

using namespace testsupport;
using vardel::TfrmMain;

namespace {

// Names of a directory that a copy takes, in the order the kernel lists them.
std::vector<std::string> ListedOrder(const std::string &dir)
{
    // Collects entries in raw readdir order, which is the order the copy is expected to follow. It
    // leaves out ".", ".." and any name containing ".vardel-", because the copy passes over those
    // temporary files. It returns an empty list when the directory cannot be opened.
    std::vector<std::string> names;
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return names;
    while (const dirent *e = ::readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != ".." &&
            std::string(e->d_name).find(".vardel-") == std::string::npos)
            names.push_back(e->d_name);
    ::closedir(d);
    return names;
}

// The "Copy: " lines a full depth-first copy of `src` into `tgt` logs.
void ExpectedCopyLines(const std::string &src, const std::string &tgt, std::vector<std::string> &out)
{
    // Each entry's target path is added before its children, so a directory's line comes before
    // the lines for its contents. For src holding a/f1, the lines are "Copy: tgt/a" and then
    // "Copy: tgt/a/f1". stat follows symlinks, so a link to a directory is also descended into.
    for (const auto &name : ListedOrder(src)) {
        out.push_back("Copy: " + tgt + "/" + name);
        struct stat st;
        if (::stat((src + "/" + name).c_str(), &st) == 0 && S_ISDIR(st.st_mode))
            ExpectedCopyLines(src + "/" + name, tgt + "/" + name, out);
    }
}

// Every name in a directory, hidden ones included.
std::vector<std::string> AllNames(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = ::opendir(dir.c_str());
    if (!d)
        return names;
    while (const dirent *e = ::readdir(d))
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names.push_back(e->d_name);
    ::closedir(d);
    return names;
}

bool HasTempLeftover(const std::string &dir)
{
    // Reads AllNames rather than ListedOrder, since ListedOrder drops exactly the ".vardel-" names
    // this check looks for.
    for (const auto &n : AllNames(dir))
        if (n.find(".vardel-") != std::string::npos)
            return true;
    return false;
}

// Linux only. The opendir inside AllNames holds one extra descriptor while it counts, but it does
// so on every call, so a count taken before a copy and one taken after can be compared.
int OpenFdCount() { return static_cast<int>(AllNames("/proc/self/fd").size()); }

mode_t ModeOf(const std::string &path)
{
    // If stat fails, st stays zeroed, so a missing path gives mode 0 rather than an error.
    struct stat st {};
    ::stat(path.c_str(), &st);
    // Keeps the permission bits together with setuid, setgid and sticky, and drops the file-type
    // bits.
    return st.st_mode & 07777;
}

class CopyTest : public ::testing::Test {
protected:
    void SetUp() override
    {
        // The timer is stopped so that it cannot fire while the test calls the copy directly.
        form = &app.Create("[Server]\nHost=x\n");
        form->timer.stop();
        src = work / "src";
        tgt = work / "tgt";
        MakeDirs(src);
        MakeDirs(tgt);
        // The log size after setup. NewLines slices from here, so setup messages never show up in
        // a test's expectations.
        mark = Messages().size();
    }
    // Clears the attribute hook so that a fake installed by one test cannot carry over into the
    // next.
    void TearDown() override { vardel::SetFileSetAttrForTesting(nullptr); }

    std::vector<std::string> Messages() const { return LogMessages(app.LogText()); }
    // Log messages written since the test's own setup.
    std::vector<std::string> NewLines() const
    {
        const auto all = Messages();
        // Relies on mark being no larger than the current log size. Tests that reset mark take it
        // from Messages() just before the copy.
        return {all.begin() + static_cast<long>(mark), all.end()};
    }
    // The message of the exception the copy raises, "" when none.
    std::string Copy(bool clearAttributes = false, bool overwrite = true)
    {
        return CopyInto(tgt, clearAttributes, overwrite);
    }
    std::string CopyInto(const std::string &target, bool clearAttributes, bool overwrite)
    {
        // Only vardel::Exception is turned into a message. Any other exception reaches gtest as a
        // test failure.
        try {
            Peer(*form).CopyAllFiles(src, target, clearAttributes, overwrite);
        } catch (const vardel::Exception &e) {
            return e.Message();
        }
        return std::string();
    }
    // With the system's reason for `err`.
    std::string CannotCopy(const std::string &name, int err) const
    {
        // The expected text for a failed file copy: the fixed prefix, a \r, the source and target
        // paths, and the system's reason for err.
        return "Nem másolható: \r" + src + "/" + name + " -> " + tgt + "/" + name + ": " +
               vardel::SysErrorMessage(err);
    }

    AppFixture app;
    TfrmMain *form = nullptr;
    TempDir work;
    std::string src, tgt;
    size_t mark = 0;
};

TEST_F(CopyTest, CopiesTheVisibleTreeDepthFirstInSearchOrder)
{
    MakeDirs(src + "/a/b");
    MakeDirs(src + "/empty");
    MakeDirs(src + "/.config");
    WriteFile(src + "/top.txt", "top");
    WriteFile(src + "/a/f1", "one");
    // 3 << 20 is 3 MiB, enough to need several read/write rounds.
    WriteFile(src + "/a/b/f2", std::string(3 << 20, 'x')); // more than one buffer
    // A release's dot-files are files like any other; only the program's
    // own temporary files are passed over.
    WriteFile(src + "/.env", "env");
    WriteFile(src + "/.config/x", "config");
    // The ".vardel-" infix marks this as a temporary copy, so it must not reach the target and
    // must not be logged.
    WriteFile(src + "/a/.f1.vardel-Ab12Cd", "a temporary copy");
    // Taken before the copy, so that every search handle opened during the copy can be checked as
    // closed afterwards.
    const int fds = OpenFdCount();

    ASSERT_EQ(Copy(), "");

    std::vector<std::string> expected;
    ExpectedCopyLines(src, tgt, expected);
    // There are nine entries: top.txt, a, a/f1, a/b, a/b/f2, empty, .config, .config/x and .env.
    // The temporary copy is not counted.
    ASSERT_EQ(expected.size(), 9u);
    EXPECT_EQ(NewLines(), expected);
    EXPECT_EQ(ListTree(tgt), (std::vector<std::pair<std::string, std::string>>{
                                 {".config/x", "config"}, {".env", "env"},
                                 {"a/b/f2", std::string(3 << 20, 'x')}, {"a/f1", "one"}, {"top.txt", "top"}}));
    // The empty directory holds no file, so it is checked on its own here.
    EXPECT_TRUE(vardel::DirectoryExists(tgt + "/empty"));
    EXPECT_FALSE(HasTempLeftover(tgt) || HasTempLeftover(tgt + "/a") || HasTempLeftover(tgt + "/a/b"));
    EXPECT_EQ(OpenFdCount(), fds);
}

TEST_F(CopyTest, ReusesTargetDirectoriesAndReplacesFiles)
{
    MakeDirs(src + "/a");
    WriteFile(src + "/a/f", "new");
    WriteFile(src + "/same", "same");
    MakeDirs(tgt + "/a");
    WriteFile(tgt + "/a/f", "old and longer");
    WriteFile(tgt + "/a/keep", "keep");
    WriteFile(tgt + "/same", "same");
    ::chmod((tgt + "/a").c_str(), 0700);
    struct stat before {};
    ::stat((tgt + "/same").c_str(), &before);

    ASSERT_EQ(Copy(), "");

    EXPECT_EQ(ReadFile(tgt + "/a/f"), "new");
    EXPECT_EQ(ReadFile(tgt + "/a/keep"), "keep");
    EXPECT_EQ(ModeOf(tgt + "/a"), 0700u) << "an existing directory is left as it is";
    struct stat after {};
    ::stat((tgt + "/same").c_str(), &after);
    EXPECT_NE(after.st_ino, before.st_ino) << "an identical file is copied all the same";
    std::vector<std::string> expected;
    ExpectedCopyLines(src, tgt, expected);
    EXPECT_EQ(NewLines(), expected);
}

TEST_F(CopyTest, CopyGetsNewFilePermissionsButKeepsExecutableBits)
{
    WriteFile(src + "/prog", "#!/bin/sh\n");
    WriteFile(src + "/ro", "read-only");
    ::chmod((src + "/prog").c_str(), 0700);
    ::chmod((src + "/ro").c_str(), 0444);
    // An old timestamp on the source, so the test can tell whether the copy's mtime is the
    // source's or a fresh one.
    struct timespec old[2] = {{1000000000, 0}, {1000000000, 0}};
    ::utimensat(AT_FDCWD, (src + "/ro").c_str(), old, 0);
    // The umask is fixed for the copy and restored afterwards, so the expected modes below do not
    // depend on the environment.
    const mode_t mask = ::umask(022);

    ASSERT_EQ(Copy(), "");
    ::umask(mask);

    // A new file gets 0666 & ~022 = 0644, plus the source's execute bits (0100 from 0700), giving
    // 0744.
    EXPECT_EQ(ModeOf(tgt + "/prog"), 0744u);
    // The source's 0444 is not carried over. The copy gets the plain 0644 of a new file.
    EXPECT_EQ(ModeOf(tgt + "/ro"), 0644u);
    struct stat st {};
    ::stat((tgt + "/ro").c_str(), &st);
    EXPECT_GT(st.st_mtim.tv_sec, 1000000000) << "the time stamp is not carried over";
}

TEST_F(CopyTest, ReplacedFileKeepsItsOwnPermissions)
{
    // A download carries no permissions: the updated program must stay
    // runnable, and a private file private.
    WriteFile(src + "/app", "new program");
    WriteFile(src + "/secret", "new secret");
    ::chmod((src + "/app").c_str(), 0644);
    ::chmod((src + "/secret").c_str(), 0644);
    WriteFile(tgt + "/app", "old program");
    WriteFile(tgt + "/secret", "old secret");
    ::chmod((tgt + "/app").c_str(), 0755);
    ::chmod((tgt + "/secret").c_str(), 0600);

    ASSERT_EQ(Copy(), "");

    EXPECT_EQ(ReadFile(tgt + "/app"), "new program");
    // The existing 0755 and 0600 outlast a source that is 0644.
    EXPECT_EQ(ModeOf(tgt + "/app"), 0755u);
    EXPECT_EQ(ModeOf(tgt + "/secret"), 0600u);
}

// A group-shared install stays writable for the group, and a file that is
// also linked under another name changes under both.
TEST_F(CopyTest, ReplacedFileKeepsItsOwnerGroupAndLinks)
{
    // Only root can hand the target to another owner and group.
    if (::geteuid() != 0)
        GTEST_SKIP() << "another owner needs root";
    WriteFile(src + "/shared", "new shared");
    WriteFile(src + "/linked", "new linked");
    WriteFile(tgt + "/shared", "old");
    ASSERT_EQ(::chown((tgt + "/shared").c_str(), kNobody, 100), 0);
    ASSERT_EQ(::chmod((tgt + "/shared").c_str(), 0664), 0);
    WriteFile(tgt + "/linked", "old");
    // A second name for the same inode, outside the copy's tree. The test expects it to show the
    // new content afterwards.
    ASSERT_EQ(::link((tgt + "/linked").c_str(), (work / "elsewhere").c_str()), 0);

    ASSERT_EQ(Copy(), "");

    struct stat st {};
    ::stat((tgt + "/shared").c_str(), &st);
    EXPECT_EQ(ReadFile(tgt + "/shared"), "new shared");
    EXPECT_EQ(st.st_uid, kNobody);
    EXPECT_EQ(st.st_gid, 100u);
    EXPECT_EQ(st.st_mode & 07777, 0664u);
    EXPECT_EQ(ReadFile(work / "elsewhere"), "new linked");
    EXPECT_FALSE(HasTempLeftover(tgt));
}

// A run killed during the copy left its temporary copy; the next copy into
// that directory removes it, and only it.
TEST_F(CopyTest, LeftoversOfAKilledRunGoWithTheNextCopyThere)
{
    WriteFile(src + "/big.bin", "new");
    // A 64 KiB leftover whose name is the entry's own name with the temporary infix. Its times are
    // set an hour back on the next line.
    WriteFile(tgt + "/.big.bin.vardel-k1LLed", std::string(64 << 10, 'x'));
    const struct timespec hourAgo[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    ::utimensat(AT_FDCWD, (tgt + "/.big.bin.vardel-k1LLed").c_str(), hourAgo, 0);
    // Same base name but freshly written. The test expects this one to survive.
    WriteFile(tgt + "/.big.bin.vardel-notOurs", "kept");
    WriteFile(tgt + "/.env", "kept");

    ASSERT_EQ(Copy(), "");

    EXPECT_EQ(ReadFile(tgt + "/big.bin"), "new");
    EXPECT_FALSE(Exists(tgt + "/.big.bin.vardel-k1LLed"));
    EXPECT_TRUE(Exists(tgt + "/.big.bin.vardel-notOurs"));
    EXPECT_TRUE(Exists(tgt + "/.env"));
}

TEST_F(CopyTest, NothingToCopyLogsNothing)
{
    struct Case {
        const char *what;
        std::function<void(const std::string &)> make;
    };
    const Case cases[] = {
        {"empty", [](const std::string &d) { MakeDirs(d); }},
        {"temporary copies only",
         [](const std::string &d) {
             MakeDirs(d);
             WriteFile(d + "/.file.vardel-Ab12Cd", "x");
         }},
        {"missing", [](const std::string &) {}},
        {"a file", [](const std::string &d) { WriteFile(d, "x"); }},
    };
    int i = 0;
    for (const auto &c : cases) {
        // Each case gets a fresh source path (case0, case1, …) under work. tgt is shared, and it
        // must stay empty across all four cases.
        src = work / ("case" + std::to_string(i++));
        c.make(src);
        // Whether the source is empty, holds only temporaries, is missing, or is a plain file, the
        // copy raises nothing, logs nothing and creates nothing.
        EXPECT_EQ(Copy(), "") << c.what;
        EXPECT_EQ(NewLines(), std::vector<std::string>()) << c.what;
        EXPECT_EQ(AllNames(tgt), std::vector<std::string>()) << c.what;
    }
}

TEST_F(CopyTest, FailuresStopTheCopyWithTheirMessage)
{
    struct Case {
        const char *what;
        std::function<void()> stage;
        std::string target;   // where the copy goes
        std::string entry;    // the entry whose "Copy: " line is the last
        std::string message;
    };
    // A directory that is never created. It serves as a target whose parent does not exist.
    const std::string missing = work / "missing";
    const Case cases[] = {
        {"missing target directory, file entry", [&] { WriteFile(src + "/f", "x"); }, missing, "f",
         "Nem másolható: \r" + src + "/f -> " + missing + "/f: " + vardel::SysErrorMessage(ENOENT)},
        {"missing target directory, directory entry", [&] { MakeDirs(src + "/d"); }, missing, "d",
         "Nem lehetett létrehozni ezt a könyvtárat: \r" + missing + "/d: " + vardel::SysErrorMessage(ENOENT)},
        {"a file where the source is a directory",
         [&] {
             MakeDirs(src + "/d");
             WriteFile(tgt + "/d", "file");
         },
         tgt, "d", "Nem lehetett létrehozni ezt a könyvtárat: \r" + tgt + "/d: " + vardel::SysErrorMessage(EEXIST)},
        {"a directory where the source is a file",
         [&] {
             WriteFile(src + "/f", "x");
             MakeDirs(tgt + "/f");
         },
         tgt, "f", "Nem másolható: \r" + src + "/f -> " + tgt + "/f: " + vardel::SysErrorMessage(EISDIR)},
        {"deep inside the tree",
         [&] {
             MakeDirs(src + "/a/b/c");
             WriteFile(src + "/a/b/c/f", "x");
             MakeDirs(tgt + "/a/b");
             WriteFile(tgt + "/a/b/c", "file");
         },
         tgt, "a/b/c",
         "Nem lehetett létrehozni ezt a könyvtárat: \r" + tgt + "/a/b/c: " + vardel::SysErrorMessage(EEXIST)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Every case starts from empty src and tgt, so what one case stages cannot affect another.
        std::filesystem::remove_all(src);
        std::filesystem::remove_all(tgt);
        MakeDirs(src);
        MakeDirs(tgt);
        c.stage();
        // A snapshot of tgt, so the test can show a failed copy leaves it exactly as staged.
        const auto before = ListTree(tgt);
        // Taken per case, so that NewLines covers only this case's copy.
        mark = Messages().size();
        const int fds = OpenFdCount();

        EXPECT_EQ(CopyInto(c.target, false, true), c.message);

        const auto lines = NewLines();
        ASSERT_FALSE(lines.empty());
        // The failing entry's "Copy: " line is logged before the attempt, so it is the last line
        // of the log.
        EXPECT_EQ(lines.back(), "Copy: " + c.target + "/" + c.entry);
        EXPECT_EQ(ListTree(tgt), before);
        // Neither the file nor the directory cases may create the missing target directory on the
        // way.
        EXPECT_FALSE(Exists(missing));
        EXPECT_EQ(OpenFdCount(), fds) << "every search is closed on the way out";
    }
}

TEST_F(CopyTest, FlagsDecideAboutExistingFiles)
{
    struct Case {
        bool clearAttributes, overwrite, exists;
        std::string message;       // "" when the copy goes through
        int attrCalls;             // FileSetAttr calls on the target
    };
    // The message expected when overwrite is off and the target file already exists.
    const std::string exists = "Ez az állomány már létezik: " + tgt + "/f";
    // With clearing and overwriting on, an existing target gets two FileSetAttr calls and a new
    // one gets one. That is one call on the old target and one on the fresh copy. Refusals make no
    // calls.
    const Case cases[] = {
        {false, true, true, "", 0},  {false, true, false, "", 0},
        {false, false, true, exists, 0}, {false, false, false, "", 0},
        {true, true, true, "", 2},   {true, true, false, "", 1},
        {true, false, true, exists, 0},  {true, false, false, "", 1},
    };
    WriteFile(src + "/f", "new");
    for (const auto &c : cases) {
        SCOPED_TRACE(testing::Message() << "clear=" << c.clearAttributes << " overwrite=" << c.overwrite
                                        << " exists=" << c.exists);
        // Reset before every case, so the exists flag alone decides whether an old file is
        // present.
        vardel::DeleteFile(tgt + "/f");
        if (c.exists)
            WriteFile(tgt + "/f", "old");
        std::vector<std::pair<std::string, int>> calls;
        // The fake reports success and records each path and attribute it receives.
        vardel::SetFileSetAttrForTesting([&](const std::string &path, int attr) {
            calls.emplace_back(path, attr);
            return 0;
        });
        int boxes = 0;
        vardel::SetDialogHandlerForTesting([&](const vardel::DialogRequest &) {
            ++boxes;
            return int(vardel::mrOk);
        });

        EXPECT_EQ(Copy(c.clearAttributes, c.overwrite), c.message);

        // A refused copy leaves "old" in place. Every other case ends with "new".
        EXPECT_EQ(ReadFile(tgt + "/f"), c.message.empty() ? "new" : "old");
        EXPECT_EQ(calls, (std::vector<std::pair<std::string, int>>(static_cast<size_t>(c.attrCalls),
                                                                    {tgt + "/f", 32})));
        EXPECT_EQ(boxes, 0);
    }
}

TEST_F(CopyTest, FailedAttributeResetOfTheCopyWarnsAndGoesOn)
{
    WriteFile(src + "/f1", "one");
    WriteFile(src + "/f2", "two");
    // Every attribute reset fails with EPERM.
    vardel::SetFileSetAttrForTesting([](const std::string &, int) { return EPERM; });
    std::vector<std::string> boxes;
    vardel::SetDialogHandlerForTesting([&](const vardel::DialogRequest &r) {
        // The text after the last \r is the copied path. That file must already exist when the box
        // appears.
        EXPECT_TRUE(vardel::FileExists(r.text.substr(r.text.rfind('\r') + 1))) << "shown after the copy";
        boxes.push_back(r.text);
        return 1;
    });

    ASSERT_EQ(Copy(true, true), "");

    EXPECT_EQ(ReadFile(tgt + "/f1"), "one");
    EXPECT_EQ(ReadFile(tgt + "/f2"), "two");
    std::vector<std::string> expected;
    // One warning per copied file, in the order the copy met them. A failed reset does not stop
    // the copy.
    for (const auto &name : ListedOrder(src))
        expected.push_back("Figyelem! \rFile attribútum nem törölhető: \r" + tgt + "/" + name);
    EXPECT_EQ(boxes, expected);
}

TEST_F(CopyTest, FailedAttributeResetOfTheTargetKeepsIt)
{
    WriteFile(src + "/f", "new");
    WriteFile(tgt + "/f", "old");
    vardel::SetFileSetAttrForTesting([](const std::string &, int) { return EPERM; });

    // A failed reset of the existing target stops the copy with the EPERM reason before anything
    // is deleted.
    EXPECT_EQ(Copy(true, true), "Nem törölhető: " + tgt + "/f: " + vardel::SysErrorMessage(EPERM));
    EXPECT_EQ(ReadFile(tgt + "/f"), "old") << "no deletion after a failed reset";
}

// The refusals the kernel makes for an ordinary user.
TEST_F(CopyTest, ReadOnlyTargetsForAnOrdinaryUser)
{
    struct Case {
        const char *what;
        bool ownedByNobody;   // the target file; else root's
        mode_t mode;          // of the target file
        bool dirOfNobody;     // the target directory; else root's 0755
        bool clearAttributes;
        std::string message;  // "" when the copy goes through
    };
    const std::string cannotDelete = "Nem törölhető: " + tgt + "/f: ";
    const Case cases[] = {
        {"another user's file", false, 0644, true, false, CannotCopy("f", EACCES)},
        {"another user's file, attributes cleared", false, 0644, true, true,
         cannotDelete + vardel::SysErrorMessage(EPERM)},
        {"own read-only file", true, 0444, true, false, CannotCopy("f", EACCES)},
        {"own read-only file, attributes cleared", true, 0444, true, true, ""},
        // Rewritten in place, as a plain copy would.
        {"writable file in a locked directory", true, 0644, false, false, ""},
        {"read-only file in a locked directory, attributes cleared", true, 0444, false, true,
         cannotDelete + vardel::SysErrorMessage(EACCES)},
    };
    WriteFile(src + "/f", "new content");
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        ::chmod(tgt.c_str(), 0755);
        vardel::DeleteFile(tgt + "/f");
        WriteFile(tgt + "/f", "old");
        ::chmod((tgt + "/f").c_str(), c.mode);
        ::chown((tgt + "/f").c_str(), c.ownedByNobody ? kNobody : 0, c.ownedByNobody ? kNobody : 0);
        ::chown(tgt.c_str(), c.dirOfNobody ? kNobody : 0, c.dirOfNobody ? kNobody : 0);

        // The copy runs in a child process as kNobody, and its exception message comes back as the
        // result.
        EXPECT_EQ(InChild(kNobody, [&] { return Copy(c.clearAttributes, true); }), c.message);

        // A successful case must leave content the owner can still write to.
        EXPECT_EQ(ReadFile(tgt + "/f"), c.message.empty() ? "new content" : "old");
        if (c.message.empty()) {
            EXPECT_TRUE(ModeOf(tgt + "/f") & S_IWUSR);
        }
        EXPECT_FALSE(HasTempLeftover(tgt));
    }
    // One "Copy: " line per case, six in all, whether or not the case failed.
    EXPECT_EQ(NewLines(), std::vector<std::string>(std::size(cases), "Copy: " + tgt + "/f"));
}

TEST_F(CopyTest, WriteFailureMidFileKeepsTheOldFileWhole)
{
    // 256 KiB, four times the 64 KiB size limit set in the child, so the write fails partway
    // through.
    const std::string big(256 << 10, 'n');
    WriteFile(src + "/f", big);
    WriteFile(tgt + "/f", "old version");

    const std::string message = InChild(0, [&] {
        ::signal(SIGXFSZ, SIG_IGN);
        // With SIGXFSZ ignored, going over the limit makes write fail with EFBIG instead of
        // killing the child.
        struct rlimit rl {64 << 10, 64 << 10};
        ::setrlimit(RLIMIT_FSIZE, &rl);
        return Copy();
    });

    EXPECT_EQ(message, CannotCopy("f", EFBIG));
    // The failure leaves the old file whole and leaves no temporary copy next to it.
    EXPECT_EQ(ReadFile(tgt + "/f"), "old version");
    EXPECT_FALSE(HasTempLeftover(tgt));
}

TEST_F(CopyTest, RunningProgramIsNotOverwritten)
{
    // A real executable, so that running it from the target marks the file as busy.
    const std::string sleepBytes = ReadFile("/bin/sleep");
    WriteFile(tgt + "/prog", sleepBytes);
    ::chmod((tgt + "/prog").c_str(), 0755);
    WriteFile(src + "/prog", "new program");
    ChildProcess running({tgt + "/prog", "60"});
    // Wait until the kernel runs the file (it then refuses writers).
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    // The loop polls /proc/<pid>/exe for up to 20 s, until the process runs tgt/prog itself rather
    // than the launcher.
    char exe[4096] = {};
    while (std::chrono::steady_clock::now() < deadline) {
        const ssize_t n = ::readlink(("/proc/" + std::to_string(running.Pid()) + "/exe").c_str(), exe,
                                     sizeof exe - 1);
        if (n > 0 && std::string(exe, static_cast<size_t>(n)) == tgt + "/prog")
            break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }

    // While the program runs, the kernel refuses writers with ETXTBSY. The test expects that
    // reason in the message.
    EXPECT_EQ(Copy(), CannotCopy("prog", ETXTBSY));

    EXPECT_TRUE(ReadFile(tgt + "/prog") == sleepBytes);
    EXPECT_FALSE(HasTempLeftover(tgt));
}

TEST_F(CopyTest, FileHeldByAnotherOpenerIsNotOverwritten)
{
    WriteFile(src + "/data", "new");
    WriteFile(tgt + "/data", "old");
    // The stream holds the target open while denying writers. The copy is expected to fail with
    // EWOULDBLOCK and leave the content untouched.
    vardel::TFileStream holder(tgt + "/data", vardel::fmOpenRead | vardel::fmShareDenyWrite);

    EXPECT_EQ(Copy(), CannotCopy("data", EWOULDBLOCK));
    EXPECT_EQ(ReadFile(tgt + "/data"), "old");
}

TEST_F(CopyTest, AbortSetBeforehandStopsAtTheFirstEntry)
{
    MakeDirs(src + "/d");
    WriteFile(src + "/d/f", "x");
    WriteFile(src + "/g", "x");
    // The flag is set before the copy starts, so the copy logs only the abort line, creates
    // nothing and closes its search.
    Peer(*form).FAborted() = true;
    const int fds = OpenFdCount();

    EXPECT_EQ(Copy(), "");

    EXPECT_EQ(NewLines(), std::vector<std::string>{"CopyAllFiles: Megszakítva."});
    EXPECT_EQ(AllNames(tgt), std::vector<std::string>());
    EXPECT_EQ(OpenFdCount(), fds);
}

class CopyAbortTest : public CopyTest {
protected:
    // Sets the abort flag the moment the given line reaches the log.
    void AbortOn(const std::string &line)
    {
        // AbortOn needs a TMemoFeed under form->m. The connection uses form->m as its context, so
        // it ends when that object ends.
        auto *feed = form->m->findChild<vardel::TMemoFeed *>();
        ASSERT_NE(feed, nullptr);
        QObject::connect(feed, &vardel::TMemoFeed::lineAdded, form->m, [this, line](const QString &added) {
            // Only an exact match of the whole line sets the flag.
            if (added.toStdString() == line)
                Peer(*form).FAborted() = true;
        });
    }
};

TEST_F(CopyAbortTest, EachLevelWithEntriesLeftLogsTheAbort)
{
    MakeDirs(src + "/A");
    WriteFile(src + "/A/f1", "1");
    WriteFile(src + "/A/f2", "2");
    WriteFile(src + "/Z", "z");
    const auto inner = ListedOrder(src + "/A");
    // readdir decides whether Z comes before A, so the expected log is built for either order.
    const auto top = ListedOrder(src);
    AbortOn("Copy: " + tgt + "/A/" + inner[0]);
    const int fds = OpenFdCount();

    EXPECT_EQ(Copy(), "");

    // If Z comes first, it is copied, and only A's level still has an entry left (inner[1]),
    // giving one abort line. If A comes first, both A's level and the top level (with Z) have
    // entries left, giving two abort lines.
    const bool zFirst = top[0] == "Z";
    std::vector<std::string> expected;
    if (zFirst)
        expected.push_back("Copy: " + tgt + "/Z");
    expected.push_back("Copy: " + tgt + "/A");
    expected.push_back("Copy: " + tgt + "/A/" + inner[0]);
    expected.push_back("CopyAllFiles: Megszakítva.");
    if (!zFirst)
        expected.push_back("CopyAllFiles: Megszakítva.");
    EXPECT_EQ(NewLines(), expected);
    // The entry whose line raised the flag is still copied; nothing after it.
    EXPECT_TRUE(Exists(tgt + "/A/" + inner[0]));
    EXPECT_FALSE(Exists(tgt + "/A/" + inner[1]));
    EXPECT_EQ(Exists(tgt + "/Z"), zFirst);
    EXPECT_EQ(OpenFdCount(), fds);
}

TEST_F(CopyAbortTest, LevelsEndingWithTheSubdirectoryLogNothing)
{
    MakeDirs(src + "/A/B");
    WriteFile(src + "/A/B/f", "x");
    AbortOn("Copy: " + tgt + "/A/B/f");

    EXPECT_EQ(Copy(), "");

    // f is the last entry of every level, so no level has anything left and no abort line is
    // written.
    EXPECT_EQ(NewLines(), (std::vector<std::string>{"Copy: " + tgt + "/A", "Copy: " + tgt + "/A/B",
                                                    "Copy: " + tgt + "/A/B/f"}));
    // The flag stays set even though nothing logged it.
    EXPECT_TRUE(Peer(*form).FAborted());
}

TEST_F(CopyTest, PendingEventsWaitUntilTheCopyIsOver)
{
    WriteFile(src + "/f1", "1");
    WriteFile(src + "/f2", "2");
    // The call is queued, so it runs only when the event loop reaches it.
    QMetaObject::invokeMethod(form->m, [this] { Peer(*form).FAborted() = true; }, Qt::QueuedConnection);

    EXPECT_EQ(Copy(), "");

    // The flag is still false and both files are copied, so the queued call was not delivered
    // during the copy.
    EXPECT_FALSE(Peer(*form).FAborted());
    EXPECT_EQ(ListTree(tgt).size(), 2u);
    // Delivering the posted meta-call events by hand now sets the flag.
    QCoreApplication::sendPostedEvents(form->m, QEvent::MetaCall);
    EXPECT_TRUE(Peer(*form).FAborted()) << "the queued call was pending all along";
}

TEST(DirectorySearch, FiltersByAttributes)
{
    TempDir dir;
    MakeDirs(dir / "sub");
    MakeDirs(dir / ".dotdir");
    WriteFile(dir / "file.txt", "12345");
    WriteFile(dir / ".dotfile", "x");
    WriteFile(dir / ".file.txt.vardel-Ab12Cd", "a temporary copy");
    // Gathers every match until FindFirst or FindNext returns nonzero. Results are sorted, because
    // the search follows readdir order.
    auto collect = [&](const std::string &pattern, int attr) {
        std::vector<std::pair<std::string, int>> found;
        vardel::TSearchRec sr;
        for (int r = vardel::FindFirst(pattern, attr, sr); r == 0; r = vardel::FindNext(sr))
            found.emplace_back(sr.Name, sr.Attr & vardel::faDirectory);
        std::sort(found.begin(), found.end());
        return found;
    };
    using V = std::vector<std::pair<std::string, int>>;
    const int dirAttr = vardel::faDirectory;
    // Directories and dot-files are listed, but "." and ".." and the temporary copy are not,
    // because the attribute set has no faHidden.
    EXPECT_EQ(collect(dir / "*.*", vardel::faReadOnly | vardel::faDirectory),
              (V{{".dotdir", dirAttr}, {".dotfile", 0}, {"file.txt", 0}, {"sub", dirAttr}}));
    // With attribute 0, only plain files match, so sub and .dotdir are left out.
    EXPECT_EQ(collect(dir / "*", 0), (V{{".dotfile", 0}, {"file.txt", 0}}));
    // Adding faHidden brings in ".", ".." and the ".vardel-" temporary copy.
    EXPECT_EQ(collect(dir / "*.*", vardel::faDirectory | vardel::faHidden),
              (V{{".", dirAttr}, {"..", dirAttr}, {".dotdir", dirAttr}, {".dotfile", 0},
                 {".file.txt.vardel-Ab12Cd", 0}, {"file.txt", 0}, {"sub", dirAttr}}));
    // The temporary copy ends in "-Ab12Cd", not ".txt", so only file.txt matches.
    EXPECT_EQ(collect(dir / "*.txt", vardel::faDirectory), (V{{"file.txt", 0}}));

    vardel::TSearchRec sr;
    EXPECT_EQ(vardel::FindFirst(dir / "*.txt", 0, sr), 0);
    EXPECT_EQ(sr.Name, "file.txt");
    // After the only match, FindNext reports nonzero.
    EXPECT_NE(vardel::FindNext(sr), 0);
    // A pattern in a missing directory fails at FindFirst.
    EXPECT_NE(vardel::FindFirst(dir / "missing/*.*", vardel::faDirectory, sr), 0);
}

TEST(FileSetAttr, ArchiveGivesTheOwnerWriteAndReadOnlyTakesItAway)
{
    TempDir dir;
    const std::string f = dir / "f";
    WriteFile(f, "x");
    ::chmod(f.c_str(), 0444);
    // The archive attribute adds owner write, turning 0444 into 0644. faReadOnly then takes it
    // away again.
    EXPECT_EQ(vardel::FileSetAttr(f, vardel::faArchive), 0);
    EXPECT_EQ(ModeOf(f), 0644u);
    EXPECT_EQ(vardel::FileSetAttr(f, vardel::faReadOnly), 0);
    EXPECT_EQ(ModeOf(f), 0444u);
    // Failures come back as errno values, here ENOENT for a missing file.
    EXPECT_EQ(vardel::FileSetAttr(dir / "missing", vardel::faArchive), ENOENT);
    ::chown(f.c_str(), 0, 0);
    // The file is root's, so kNobody cannot change its mode and gets EPERM. It is passed as a
    // string because InChild returns a string.
    EXPECT_EQ(InChild(kNobody, [&] { return std::to_string(vardel::FileSetAttr(f, vardel::faArchive)); }),
              std::to_string(EPERM));
}

} // namespace
