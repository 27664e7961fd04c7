// Replacing a file's content: which road it takes, and that the file stays
// what it was (owner, group, permissions, hard links); the leftovers of
// killed runs.
#include "platform/filestream.h"
#include "platform/fileutil.h"
#include "platform/replacefile.h"
#include "platform/tempfile.h"
#include "support/child.h"
#include "support/servers.h"

#include <gtest/gtest.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <functional>

using namespace vardel;
using namespace testsupport;

namespace {

// Names in a directory, hidden ones included.
std::vector<std::string> Names(const std::string &dir)
{
    std::vector<std::string> names;
    DIR *d = ::opendir(dir.c_str());
    // When opendir fails, d stays null and the loop never runs, so a missing or unreadable
    // directory yields an empty list.
    while (const dirent *e = d ? ::readdir(d) : nullptr)
        if (std::string(e->d_name) != "." && std::string(e->d_name) != "..")
            names.push_back(e->d_name);
    if (d)
        ::closedir(d);
    // Sorted so that comparisons with expected lists do not depend on the order readdir returns.
    std::sort(names.begin(), names.end());
    return names;
}

struct stat StatOf(const std::string &path)
{
    // The result of stat is not checked; st starts zeroed, so a failed call returns all-zero
    // fields instead of uninitialised ones.
    struct stat st {};
    ::stat(path.c_str(), &st);
    return st;
}

// Replaces `path` with `content` and describes the outcome: "rename",
// "in place", or the error's name.
std::string Replace(const std::string &path, const std::string &content, bool durable = false)
{
    TReplaceOptions options;
    // The content's exact length goes to ReplaceFile up front, and the callback then writes all of
    // it into whichever descriptor ReplaceFile hands over.
    options.size = static_cast<int64_t>(content.size());
    options.durable = durable;
    TReplaceRoad road = TReplaceRoad::rrNone;
    const int err = ReplaceFile(path, options, [&](int fd) { return WriteAll(fd, content.data(), content.size()); },
                                &road);
    if (err != 0)
        return err == EWOULDBLOCK ? "in use" : SysErrorMessage(err);
    return road == TReplaceRoad::rrRename ? "rename" : road == TReplaceRoad::rrInPlace ? "in place" : "none";
}

constexpr gid_t kUsers = 100; // a group that nobody is not in

// A file made an hour ago, as a killed run's leftover is.
void MakeOld(const std::string &path)
{
    // Index 0 is the access time and 1 the modification time, both set an hour back;
    // AT_SYMLINK_NOFOLLOW touches a link itself rather than its target.
    const struct timespec hourAgo[2] = {{std::time(nullptr) - 3600, 0}, {std::time(nullptr) - 3600, 0}};
    ::utimensat(AT_FDCWD, path.c_str(), hourAgo, AT_SYMLINK_NOFOLLOW);
}

} // namespace

TEST(ReplaceFile, RoadsKeepWhatTheFileWas)
{
    // chown to other users and running the child as kNobody both need an effective uid of 0.
    if (::geteuid() != 0)
        GTEST_SKIP() << "owners and the ordinary user need root";
    struct Case {
        const char *what;
        uid_t runAs;
        uid_t owner;
        gid_t group;
        mode_t mode;
        mode_t dirMode; // of the directory, owned by root
        bool hardLink;
        std::string outcome;
    };
    // Each case traces a road: nobody may create in a 0777 directory but cannot give a new file
    // root's owner, so another user's writable file is rewritten in place; in a 0755 root
    // directory nobody can create nothing, so a 0444 file fails with EACCES.
    const Case cases[] = {
        {"root gives the new file the old owner", 0, kNobody, kNobody, 0640, 0755, false, "rename"},
        {"set-ID bits survive the change of owner", 0, kNobody, kUsers, 06755, 0755, false, "rename"},
        {"an ordinary user's own file", kNobody, kNobody, kNobody, 0600, 0777, false, "rename"},
        {"another user's writable file", kNobody, 0, 0, 0666, 0777, false, "in place"},
        {"a shared group that the user is not in", kNobody, kNobody, kUsers, 0664, 0777, false,
         "in place"},
        {"a hard link to keep", 0, 0, 0, 0644, 0755, true, "in place"},
        {"a directory that refuses new files", kNobody, kNobody, kNobody, 0644, 0755, false,
         "in place"},
        {"a read-only file there", kNobody, kNobody, kNobody, 0444, 0755, false,
         SysErrorMessage(EACCES)},
        {"another user's read-only file", kNobody, 0, 0, 0644, 0777, false, SysErrorMessage(EACCES)},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        const std::string path = dir / "f";
        // The old content is longer than "new", so an in-place rewrite that left a tail behind
        // would fail the content check.
        WriteFile(path, "the old content, longer than the new");
        ASSERT_EQ(::chown(path.c_str(), c.owner, c.group), 0);
        ASSERT_EQ(::chmod(path.c_str(), c.mode), 0);
        // The directory's mode is set last, after the file's owner and mode, and put back to 0755
        // after the replace, before the checks.
        ASSERT_EQ(::chmod(dir.Path().c_str(), c.dirMode), 0);
        if (c.hardLink) {
            ASSERT_EQ(::link(path.c_str(), (dir / "link").c_str()), 0);
        }
        // The inode is compared only for "in place", since a rename puts a different inode at the
        // path.
        const struct stat before = StatOf(path);

        // The replace runs in a child process under c.runAs, and only its outcome string comes
        // back to compare.
        EXPECT_EQ(InChild(c.runAs, [&] { return Replace(path, "new"); }), c.outcome);

        ::chmod(dir.Path().c_str(), 0755);
        const struct stat after = StatOf(path);
        // For an error outcome the old content must be untouched.
        const bool written = c.outcome == "rename" || c.outcome == "in place";
        EXPECT_EQ(ReadFile(path), written ? "new" : "the old content, longer than the new");
        EXPECT_EQ(after.st_uid, c.owner);
        EXPECT_EQ(after.st_gid, c.group);
        // The 07777 mask keeps the set-ID bits, so the 06755 case checks they survive the change
        // of owner.
        EXPECT_EQ(after.st_mode & 07777, c.mode);
        if (c.outcome == "in place") {
            EXPECT_EQ(after.st_ino, before.st_ino);
        }
        if (c.hardLink) {
            EXPECT_EQ(ReadFile(dir / "link"), "new");
        }
        const std::vector<std::string> names =
            c.hardLink ? std::vector<std::string>{"f", "link"} : std::vector<std::string>{"f"};
        // Only the file and any hard link may remain: no temporary file is left beside them.
        EXPECT_EQ(Names(dir.Path()), names);
    }
}

TEST(ReplaceFile, ANewFileGetsTheGivenModeAndALockedOneIsRefused)
{
    TempDir dir;
    // A known umask makes the expected mode certain: 0755 with 022 masked out is still 0755.
    const mode_t mask = ::umask(022);
    TReplaceOptions options;
    options.newFileMode = 0755;
    const int err = ReplaceFile(dir / "new", options, [](int fd) { return WriteAll(fd, "x", 1); });
    ::umask(mask);
    ASSERT_EQ(err, 0);
    EXPECT_EQ(StatOf(dir / "new").st_mode & 07777, 0755u);

    WriteFile(dir / "held", "old");
    // holder keeps the file open with a deny-write share for the rest of the test, which makes
    // Replace answer "in use".
    TFileStream holder(dir / "held", fmOpenRead | fmShareDenyWrite);
    EXPECT_EQ(Replace(dir / "held", "new"), "in use");
    EXPECT_EQ(ReadFile(dir / "held"), "old");
    EXPECT_EQ(Replace(dir.Path(), "new"), SysErrorMessage(EISDIR));
}

// A full disk fails an in-place rewrite before it touches the old content.
TEST(ReplaceFile, InPlaceOnAFullDiskKeepsTheOldContent)
{
    SmallDisk disk(64 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    const std::string path = disk.Path("f");
    WriteFile(path, "old");
    // The hard link keeps the replace off the rename road, so the in-place road meets the full
    // disk.
    ASSERT_EQ(::link(path.c_str(), disk.Path("link").c_str()), 0);
    disk.Fill();
    // 32 KiB cannot fit once the disk is filled, and the old content must survive the ENOSPC.
    EXPECT_EQ(Replace(path, std::string(32 * 1024, 'n')), SysErrorMessage(ENOSPC));
    EXPECT_EQ(ReadFile(path), "old");
    ::unlink(disk.Path("filler").c_str());
    // With the filler removed, the same write fits; durable is set, and the link sees the new
    // bytes, proving the rewrite went in place.
    EXPECT_EQ(Replace(path, std::string(32 * 1024, 'n'), true), "in place");
    EXPECT_EQ(ReadFile(disk.Path("link")), std::string(32 * 1024, 'n'));
}

TEST(TempLeftovers, OnlyUnheldFilesOfOurOwnPatternGo)
{
    TempDir dir;
    // A leftover is hidden, has a name before ".vardel-" and ends in six letters or digits; in the
    // second, "vardel-000000" is itself the name part.
    const std::vector<std::string> leftovers = {".a.txt.vardel-Ab12Cd", "..vardel-000000.vardel-zzzzzz"};
    const std::vector<std::string> others = {
        "a.txt.vardel-Ab12Cd",   // not hidden
        ".a.txt.vardel-Ab12C",   // five characters
        ".a.txt.vardel-Ab12C_",  // not a letter or digit
        ".vardel-Ab12Cd",        // no name before the mark
        ".a.txt.vardel-Ab12Cde", // seven characters
        ".env",
        "a.txt",
    };
    for (const auto &n : leftovers)
        WriteFile(dir / n, "left over");
    for (const auto &n : others)
        WriteFile(dir / n, "keep");
    // Aged so that only the pattern, not the age, decides for these; the young file below keeps
    // its current time.
    for (const auto &n : leftovers)
        MakeOld(dir / n);
    for (const auto &n : others)
        MakeOld(dir / n);
    // A temporary file of another run at work, whose lock may be a moment
    // away still.
    WriteFile(dir / ".young.vardel-Ab12Cd", "just made");
    // A directory and a symlink matching the pattern are kept, as the expected list shows: only
    // regular files go.
    MakeDirs(dir / ".d.vardel-Ab12Cd");
    ASSERT_EQ(::symlink((dir / "a.txt").c_str(), (dir / ".l.vardel-Ab12Cd").c_str()), 0);
    // A temporary file in use by a run at work.
    std::string busyPath;
    // busy stays open across the cleanup, so its file is held and must survive.
    const int busy = CreateTempBeside(dir / "b.txt", 0600, busyPath);
    ASSERT_GE(busy, 0);

    RemoveTempLeftovers(dir.Path());

    std::vector<std::string> expected = others;
    expected.push_back(".young.vardel-Ab12Cd");
    expected.push_back(".d.vardel-Ab12Cd");
    expected.push_back(".l.vardel-Ab12Cd");
    // The directory prefix and its slash are cut off to get the bare name.
    expected.push_back(busyPath.substr(dir.Path().size() + 1));
    std::sort(expected.begin(), expected.end());
    EXPECT_EQ(Names(dir.Path()), expected);
    ::close(busy);
    for (const auto &n : leftovers)
        EXPECT_TRUE(IsOwnTempName(n)) << n;
    for (const auto &n : others)
        EXPECT_FALSE(IsOwnTempName(n)) << n;
}

// The first write into a directory clears what killed runs left there.
TEST(TempLeftovers, TheFirstWriteIntoADirectoryRemovesThem)
{
    TempDir dir;
    WriteFile(dir / ".big.bin.vardel-Q1w2E3", std::string(1024, 'x'));
    MakeOld(dir / ".big.bin.vardel-Q1w2E3");
    // The leftover goes during the first Replace into the directory, leaving only the new file.
    EXPECT_EQ(Replace(dir / "cfg.ini", "[R]"), "rename");
    EXPECT_EQ(Names(dir.Path()), std::vector<std::string>{"cfg.ini"});
}

TEST(IsSameOrInside, Table)
{
    TempDir dir;
    MakeDirs(dir / "a/b");
    MakeDirs(dir / "a/bc");
    ASSERT_EQ(::symlink((dir / "a/b").c_str(), (dir / "link").c_str()), 0);
    const struct {
        std::string path, dir;
        bool inside;
    } cases[] = {
        {dir / "a/b", dir / "a/b", true},  {dir / "a/b", dir / "a", true},
        {dir / "a", dir / "a/b", false},   {dir / "a/bc", dir / "a/b", false},
        {dir / "link", dir / "a/b", true}, {dir / "a/b/", dir / "a", true},
        {dir / "a/b", "/", true},          {dir / "missing", dir.Path(), false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(IsSameOrInside(c.path, c.dir), c.inside) << c.path << " in " << c.dir;
}

// Paths that are not made yet are taken as they will be: their existing
// part with links resolved, the rest as written.
TEST(WillBeInside, Table)
{
    TempDir dir;
    MakeDirs(dir / "a/b");
    ASSERT_EQ(::symlink((dir / "a").c_str(), (dir / "link").c_str()), 0);
    const struct {
        std::string path, dir;
        bool inside;
    } cases[] = {
        {dir / "a/b/new/x", dir / "a/b", true},     {dir / "a/b/new", dir / "a/b/new", false},
        {dir / "a/b", dir / "a/b", false},          {dir / "link/b/new", dir / "a/b", true},
        {dir / "a/new", dir / "a/b", false},        {dir / "a/bc/new", dir / "a/b", false},
        {dir / "a/b/new/../../c", dir / "a/b", false}, {dir / "a/x/./../b/y", dir / "a/b", true},
        {dir / "new/x", dir / "new", true},          {dir / "a", dir / "a/b/new", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(vardel::WillBeInside(c.path, c.dir), c.inside) << c.path << " in " << c.dir;

    // Second paths to a directory, which no link shows: only where each lies
    // on the disk tells.
    MakeDirs(dir / "a/b/sub");
    MakeDirs(dir / "mnt");
    MakeDirs(dir / "mnt2");
    // whole makes "mnt" a second path to a/b, and part makes "mnt2" a second path to a/b/sub.
    const BindMount whole(dir / "a/b", dir / "mnt"), part(dir / "a/b/sub", dir / "mnt2");
    if (!whole.Mounted() || !part.Mounted())
        GTEST_SKIP() << "bind mounts need root";
    const struct {
        std::string path, dir;
        bool inside, sameOrInside;
    } bound[] = {
        {dir / "mnt/new", dir / "a/b", true, false},   {dir / "mnt/sub", dir / "a/b", true, true},
        {dir / "mnt2", dir / "a/b", true, true},       {dir / "mnt2/new/x", dir / "a/b", true, false},
        {dir / "mnt", dir / "a/b", false, true},       {dir / "a/b/new", dir / "mnt", true, false},
        {dir / "a", dir / "mnt", false, false},        {dir / "mnt2", dir / "mnt/sub", false, true},
    };
    for (const auto &c : bound) {
        EXPECT_EQ(vardel::WillBeInside(c.path, c.dir), c.inside) << c.path << " in " << c.dir;
        EXPECT_EQ(vardel::IsSameOrInside(c.path, c.dir), c.sameOrInside) << c.path << " in " << c.dir;
    }
}
