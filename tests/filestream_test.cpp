/*
 * Tests TFileStream's open modes against real files in a fresh temporary directory. The first test
 * checks which pairs of modes let a second opener in while a first still holds the file. Two
 * further tests check that fmCreate empties a file only once it holds its lock, and that failures
 * raise EFOpenError or EFCreateError with the path and the system's reason. The last test shows
 * that writes start at the stream's current position and that SetSize cuts the file.
 */
#include "platform/exceptions.h"
#include "platform/filestream.h"
#include "support/servers.h"

#include <gtest/gtest.h>

using namespace vardel;
using testsupport::ReadFile;
using testsupport::TempDir;
using testsupport::WriteFile;

// Whether a second opener gets the file while a first one holds it: the
// sharing rules the program relies on for the log, "BODY" and the
// writability check.
TEST(TFileStream, SharingModes)
{
    // Each row opens the file with first and keeps it open, then tries second. secondOpens says
    // whether that second constructor returns instead of throwing.
    const struct {
        unsigned first, second;
        bool secondOpens;
    } cases[] = {
        {fmOpenWrite | fmShareDenyWrite, fmOpenWrite | fmShareDenyWrite, false},  // log vs. log
        {fmCreate | fmOpenWrite, fmOpenWrite | fmShareDenyWrite, false},          // new log vs. log
        {fmCreate | fmShareDenyWrite, fmOpenRead | fmShareDenyWrite, false},      // BODY vs. reader
        {fmOpenRead | fmShareDenyWrite, fmOpenRead | fmShareDenyWrite, true},     // two readers
        {fmOpenRead | fmShareDenyWrite, fmOpenReadWrite | fmShareDenyWrite, false},
        {fmOpenReadWrite | fmShareDenyWrite, fmOpenReadWrite | fmShareDenyWrite, false},
        {fmOpenRead | fmShareDenyNone, fmOpenWrite | fmShareDenyWrite, true},
    };
    // Every row gets its own directory and file, so content or a lock left by one row cannot
    // change the next. Both streams close at the end of each pass.
    for (const auto &c : cases) {
        TempDir dir;
        WriteFile(dir / "f", "data");
        TFileStream first(dir / "f", c.first);
        bool opened = true;
        // Either exception counts as a refusal, because a mode containing fmCreate may fail as a
        // create error rather than an open error.
        try {
            TFileStream second(dir / "f", c.second);
        } catch (const EFOpenError &) {
            opened = false;
        } catch (const EFCreateError &) {
            opened = false;
        }
        // The modes are OR-ed bit masks, so printing them in hex shows which flags the failing row
        // combined.
        EXPECT_EQ(opened, c.secondOpens) << std::hex << c.first << " then " << c.second;
    }
}

TEST(TFileStream, CreateEmptiesOnlyOnceTheLockIsHeld)
{
    TempDir dir;
    WriteFile(dir / "f", "precious");
    {
        TFileStream holder(dir / "f", fmOpenWrite | fmShareDenyWrite);
        // The create must fail while another writer holds the file, and the check after the block
        // shows it must not have emptied the file before failing.
        EXPECT_THROW(TFileStream(dir / "f", fmCreate | fmShareDenyWrite), EFCreateError);
    }
    EXPECT_EQ(ReadFile(dir / "f"), "precious");
    // Once holder has closed, the same create succeeds and leaves a file of zero bytes.
    TFileStream created(dir / "f", fmCreate | fmShareDenyWrite);
    EXPECT_EQ(created.Size(), 0);
}

TEST(TFileStream, ErrorsNameTheFileAndTheReason)
{
    TempDir dir;
    try {
        TFileStream s(dir / "none", fmOpenRead | fmShareDenyWrite);
        FAIL();
    } catch (const EFOpenError &e) {
        const std::string msg = e.what();
        // The message has to carry both the full path and the system's reason text.
        EXPECT_NE(msg.find(dir / "none"), std::string::npos) << msg;
        EXPECT_NE(msg.find("No such file"), std::string::npos) << msg;
    }
    // Opening the directory itself for writing fails as an open error, while creating below a
    // directory that does not exist fails as a create error.
    EXPECT_THROW(TFileStream(dir.Path(), fmOpenWrite | fmShareDenyWrite), EFOpenError);
    EXPECT_THROW(TFileStream(dir / "no/such/dir", fmCreate), EFCreateError);
}

TEST(TFileStream, WritesAppendAtThePositionAndSetSizeCuts)
{
    TempDir dir;
    WriteFile(dir / "f", "abc");
    {
        TFileStream s(dir / "f", fmOpenWrite | fmShareDenyWrite);
        // Without this seek the write would start at offset 0 and overwrite "abc" instead of
        // following it.
        s.Seek(0, SEEK_END);
        s.WriteBuffer("def", 3);
    }
    EXPECT_EQ(ReadFile(dir / "f"), "abcdef");
    {
        TFileStream s(dir / "f", fmOpenReadWrite | fmShareDenyWrite);
        // After SetSize(0) the explicit seek to 0 puts the single byte at the start, so the file
        // holds exactly "x".
        s.SetSize(0);
        s.Seek(0, SEEK_SET);
        s.WriteBuffer("x", 1);
    }
    EXPECT_EQ(ReadFile(dir / "f"), "x");
}
