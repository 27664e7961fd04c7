/*
 * Checks the string and file helpers: StripLastChar, the case-aware EndsWith and StartsWith,
 * ReadFileToString and AppDir. The first three are driven by tables of inputs and expected
 * results, and each failing row is printed. The file tests write into a TempDir that is removed
 * with the test. The AppDir test sets and then clears the executable name before trying another
 * working directory.
 */
#include "platform/application.h"
#include "platform/exceptions.h"
#include "support/servers.h"
#include "rules/text.h"
#include "updater/utils.h"

#include <gtest/gtest.h>

#include <unistd.h>

using namespace vardel;
using testsupport::TempDir;
using testsupport::WriteFile;

TEST(StripLastChar, Cases)
{
    // Exactly one byte goes, whatever it is, and an empty string stays empty rather than failing.
    const struct {
        const char *in, *out;
    } cases[] = {{"", ""}, {"/", ""}, {"2.0/", "2.0"}, {"C:\\Apps\\", "C:\\Apps"}, {"/opt/app/", "/opt/app"}};
    for (const auto &c : cases)
        EXPECT_EQ(StripLastChar(c.in), c.out) << c.in;
    // Bytes, not characters: the last byte of a two-byte letter goes alone.
    EXPECT_EQ(StripLastChar("\xC5\x91"), "\xC5");
}

TEST(EndsWith, Cases)
{
    const struct {
        const char *text, *ending;
        // When sensitive is true the bytes must match exactly; when false, case is folded,
        // accented letters included, so "ÚJ/" ends with "új/". An empty ending matches any text,
        // and an ending longer than the text never does.
        bool sensitive, expected;
    } cases[] = {
        {"", "", true, true},           {"abc", "", false, true},
        {"", "/", false, false},        {"/program/", "/", false, true},
        {"/program", "/", false, false}, {"bc", "abc", false, false},
        {"bc", "abc", true, false},     {"ÚJ/", "új/", false, true},
        {"ÚJ/", "új/", true, false},    {"index.HTML", ".html", false, true},
        {"index.HTML", ".html", true, false}, {"ŐSZ", "ősz", false, true},
        // No Turkish rule: i folds to I.
        {"FILE", "file", false, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(EndsWith(c.text, c.ending, c.sensitive), c.expected)
            << c.text << " / " << c.ending << " / " << c.sensitive;
}

TEST(StartsWith, Cases)
{
    const struct {
        const char *text, *beginning;
        bool sensitive, expected;
    } cases[] = {
        {"a", "/a", false, false}, {"/a", "/", false, true},   {"", "", false, true},
        {"", "", true, true},      {"Abc", "aB", false, true}, {"Abc", "aB", true, false},
        {"ábc", "ÁB", false, true}, {"x", "", true, true},
    };
    for (const auto &c : cases)
        EXPECT_EQ(StartsWith(c.text, c.beginning, c.sensitive), c.expected)
            << c.text << " / " << c.beginning << " / " << c.sensitive;
}

TEST(ReadFileToString, KeepsEveryByte)
{
    TempDir dir;
    // A byte order mark, CRLF breaks and a NUL in the middle: none of them may be dropped,
    // converted or cut short.
    const std::string bytes = std::string("\xEF\xBB\xBF", 3) + "line1\r\nline2\r\n" + std::string(1, '\0') + "end";
    WriteFile(dir / "f", bytes);
    EXPECT_EQ(ReadFileToString(dir / "f"), bytes);
    WriteFile(dir / "empty", "");
    EXPECT_EQ(ReadFileToString(dir / "empty"), "");
}

TEST(ReadFileToString, MissingFileRaisesOpenErrorNamingIt)
{
    TempDir dir;
    try {
        ReadFileToString(dir / "missing");
        FAIL() << "no exception";
    } catch (const EFOpenError &e) {
        EXPECT_NE(std::string(e.what()).find(dir / "missing"), std::string::npos) << e.what();
    }
}

TEST(AppDir, IsTheExecutablesDirectoryWhateverTheWorkingDirectory)
{
    SetExeNameForTesting("/opt/tool/bin/vardel");
    EXPECT_EQ(AppDir(), "/opt/tool/bin/");
    SetExeNameForTesting("");
    const std::string real = AppDir();
    ASSERT_FALSE(real.empty());
    EXPECT_EQ(real.back(), '/');
    // The working directory is restored afterwards, so later tests in the same process see the one
    // they started with.
    char *old = ::getcwd(nullptr, 0);
    ASSERT_EQ(::chdir("/"), 0);
    EXPECT_EQ(AppDir(), real);
    ASSERT_EQ(::chdir(old), 0);
    ::free(old);
}
