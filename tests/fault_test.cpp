// Faults of real servers and disks during whole runs of the program.
#include "support/app.h"
#include "support/faultserver.h"
#include "support/install.h"

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <mutex>
#include <thread>

using namespace testsupport;

namespace {

const std::string kSep = "-------------------------------";

// Unlike the end-to-end helper, it gives no Proto line and no trailing blank line, so the caller
// appends sections directly.
std::string ServerIni(const Nginx &nginx)
{
    return "[Server]\nHost=127.0.0.1\nPort=" + std::to_string(nginx.Port()) + "\n";
}

// Every file of the install tree is either absent or whole, and no
// temporary file was left.
void ExpectNoHalfFiles(const std::string &installDir, const std::string &releaseDir)
{
    // ListTree gives name and content pairs below installDir. Any name containing ".vardel" counts
    // as a left-over temporary file. A file that also exists in the release must match it in full;
    // files the release lacks are not compared.
    for (const auto &[name, content] : ListTree(installDir)) {
        EXPECT_EQ(name.find(".vardel"), std::string::npos) << "left over: " << name;
        if (Exists(releaseDir + "/" + name)) {
            EXPECT_EQ(content, ReadFile(releaseDir + "/" + name)) << name << " half-written";
        }
    }
}

// Waits until the program has part of the file at `path` of `size` bytes: its
// request logged and some, not all, of it in the scratch file. False when
// the file came whole first, or nothing of it within a minute.
bool PartOfTheFileCame(const Install &inst, const Nginx &nginx, const std::string &path, size_t size)
{
    // Polls every 10 ms for up to 60 s. Once the GET line for the path is logged, it reads the
    // size of BODY and returns at the first nonzero size. For example, 102400 of 409600 bytes
    // gives true, and the whole 409600 gives false.
    const std::string get = "    GET " + nginx.Url() + path;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (std::chrono::steady_clock::now() < end) {
        // The scratch file is made anew before the request is logged: once the
        // line is there, it holds this file's body.
        if (Contains(LogMessages(inst.Log()), get)) {
            std::error_code ec;
            // The error_code overload returns an error instead of throwing while BODY is missing
            // or being replaced.
            const auto got = std::filesystem::file_size(inst.Path("BODY"), ec);
            if (!ec && got > 0)
                return got < size;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

} // namespace

// The 400 KiB file repeats the alphabet, so a resumed download at a wrong offset or with a lost
// part would not compare equal. The outage thread stops nginx once part of the file has arrived,
// waits 800 ms, then restarts it. The run must retry and still install the whole file.
TEST(Faults, ServerDiesInTheMiddleOfAFileAndComesBack)
{
    TempDir root;
    MakeDirs(root / "p/2.0");
    std::string big(400 * 1024, '\0');
    for (size_t i = 0; i < big.size(); ++i)
        big[i] = static_cast<char>('a' + i % 26);
    WriteFile(root / "p/2.0/big.bin", big);
    // Slow enough that the server can be killed mid-file.
    Nginx nginx(root.Path(), "location /p/2.0/big.bin { limit_rate 100k; }");
    Install inst;
    inst.WriteIni(ServerIni(nginx) + "[Resource]\nName=/p/\n");
    bool midFile = false;
    // midFile is written by the thread and read only after join, which orders the two accesses.
    std::thread outage([&] {
        midFile = PartOfTheFileCame(inst, nginx, "/p/2.0/big.bin", big.size());
        nginx.Stop();
        std::this_thread::sleep_for(std::chrono::milliseconds(800));
        nginx.Restart();
    });
    const auto r = inst.Run();
    outage.join();
    ASSERT_TRUE(midFile) << "the server did not go in the middle of the file\n" << inst.Log();
    ASSERT_EQ(r.status, 0) << r.output << inst.Log();
    EXPECT_EQ(ReadFile(inst.Path("big.bin")), big);
    const auto lines = LogMessages(inst.Log());
    // The first attempt's retry message shows that the outage was noticed and retried.
    EXPECT_NE(std::find(lines.begin(), lines.end(), "HIBA(0) - hamarosan újra próbálom"), lines.end());
}

// A first answer that is no HTTP at all, or whose length frames nothing, is
// a failed attempt like a lost connection: the next one brings the whole
// release, and nothing cut is installed.
TEST(Faults, AFirstAnswerThatIsNoHttpOrFramesNothingIsTriedAgain)
{
    // Each case breaks only the first answer for one path and serves the rest correctly. The run
    // must retry that path once and install all twenty files, each whole.
    std::string file(2016, '\0');
    for (size_t i = 0; i < file.size(); ++i)
        file[i] = static_cast<char>('a' + i % 26);
    const auto name = [](int i) {
        std::string n = "f";
        n += std::to_string(i);
        n += ".txt";
        return n;
    };
    std::string listing;
    for (int i = 0; i < 20; ++i)
        listing += "<a href=\"" + name(i) + "\">" + name(i) + "</a>\n";
    const struct {
        const char *what;
        std::string path, firstAnswer;
    } cases[] = {
        {"garbage for a file", "/program/2.0/f3.txt", "garbage\r\n\r\n"},
        {"a file cut at 100 of 2016 bytes, its length with letters", "/program/2.0/f3.txt",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nContent-Length: 2016abc\r\n\r\n" +
             file.substr(0, 100)},
        {"the listing cut after ten of twenty files, its length beyond 64 bits", "/program/2.0/",
         "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n" +
             listing.substr(0, listing.find("f10"))},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // asked counts the requests for each path and is shared by every call of the handler, so
        // it is read and incremented under the mutex.
        std::mutex mutex;
        std::map<std::string, int> asked;
        FaultServer server([&](FaultConnection &conn, const std::string &head, int) {
            const std::string path = RequestPath(head);
            int n;
            {
                const std::lock_guard<std::mutex> lock(mutex);
                n = asked[path]++;
            }
            // Only the first request for the case's path gets the broken answer; n counts from 0.
            if (path == c.path && n == 0) {
                conn.Send(c.firstAnswer);
                return false;
            }
            if (path == "/program/")
                conn.Send(HttpAnswer("HTTP/1.1 200 OK", "<a href=\"2.0/\">2.0/</a>"));
            else if (path == "/program/2.0/")
                conn.Send(HttpAnswer("HTTP/1.1 200 OK", listing));
            else if (path.rfind("/program/2.0/f", 0) == 0)
                conn.Send(HttpAnswer("HTTP/1.1 200 OK", file));
            else
                conn.Send(HttpAnswer("HTTP/1.1 404 Not Found", ""));
            return true;
        });
        Install inst;
        inst.WriteIni("[Server]\nHost=127.0.0.1\nPort=" + std::to_string(server.Port()) +
                      "\n[Resource]\nName=/program/\n");
        const auto r = inst.Run();
        EXPECT_EQ(r.status, 0) << r.output << inst.Log();
        // All twenty files being present and whole also shows that the listing was fetched again
        // in full, not kept cut.
        for (int i = 0; i < 20; ++i)
            EXPECT_TRUE(Exists(inst.Path(name(i))) && ReadFile(inst.Path(name(i))) == file)
                << name(i) << " missing or not whole";
        EXPECT_NE(inst.Ini().find("LastVersion=2.0/"), std::string::npos) << inst.Ini();
        const auto lines = LogMessages(inst.Log());
        // Exactly one retry message: the broken answer cost a single attempt.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), "HIBA(0) - hamarosan újra próbálom"), 1) << inst.Log();
    }
}

// Once part of the big file has arrived, the server is stopped for good. Retry messages are
// numbered from 0, so finding 21 but not 22 means 22 attempts before the set ends. Nothing of the
// release is installed, and the configuration is unchanged.
TEST(Faults, ServerThatStaysAwayEndsTheSetAfter22AttemptsWithNothingCopied)
{
    TempDir root;
    MakeDirs(root / "p/2.0");
    WriteFile(root / "p/2.0/a.txt", "A");
    WriteFile(root / "p/2.0/big.bin", std::string(300 * 1024, 'x'));
    Nginx nginx(root.Path(), "location /p/2.0/big.bin { limit_rate 100k; }");
    Install inst;
    inst.WriteIni(ServerIni(nginx) + "[Resource]\nName=/p/\n");
    const std::string before = inst.Ini();
    bool midFile = false;
    std::thread outage([&] {
        midFile = PartOfTheFileCame(inst, nginx, "/p/2.0/big.bin", 300 * 1024);
        nginx.Stop();
    });
    const auto r = inst.Run();
    outage.join();
    ASSERT_TRUE(midFile) << "the server did not go in the middle of the file\n" << inst.Log();
    EXPECT_EQ(r.status, 1) << r.output;
    const auto lines = LogMessages(inst.Log());
    EXPECT_NE(std::find(lines.begin(), lines.end(), "HIBA(21) - hamarosan újra próbálom"), lines.end());
    EXPECT_EQ(std::find(lines.begin(), lines.end(), "HIBA(22) - hamarosan újra próbálom"), lines.end());
    EXPECT_FALSE(Exists(inst.Path("a.txt")));
    EXPECT_FALSE(Exists(inst.Path("big.bin")));
    EXPECT_EQ(inst.Ini(), before);
}

TEST(Faults, DiskFullDuringTheCopyLeavesNoHalfFileAndTheConfigurationAlone)
{
    // A 512 KiB tmpfs is the install directory. The release totals 700 KiB, so the copy fails
    // partway and must name the file it could not copy. No file on the disk may be half-written,
    // and the configuration must stay unchanged.
    SmallDisk disk(512 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    TempDir root;
    MakeDirs(root / "p/2.0/sub");
    WriteFile(root / "p/2.0/a.txt", std::string(100 * 1024, 'a'));
    WriteFile(root / "p/2.0/sub/b.bin", std::string(300 * 1024, 'b'));
    WriteFile(root / "p/2.0/sub/c.bin", std::string(300 * 1024, 'c'));
    Nginx nginx(root.Path());
    Install inst;
    inst.WriteIni(ServerIni(nginx) + "[Resource]\nName=/p/\n[Destination]\nInstallDir=" + disk.Path() + "\n");
    const std::string before = inst.Ini();
    const auto r = inst.Run();
    EXPECT_EQ(r.status, 1) << r.output;
    EXPECT_NE(r.output.find("Nem másolható: "), std::string::npos) << r.output;
    EXPECT_EQ(inst.Ini(), before);
    ExpectNoHalfFiles(disk.Path(), root / "p/2.0");
}

TEST(Faults, DiskFullDuringTheDownloadEndsWithAClearErrorAndCopiesNothing)
{
    // The 900 KiB file cannot fit in the 512 KiB download disk. The run fails with some output,
    // the configuration stays unchanged, and the install directory stays empty.
    SmallDisk disk(512 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    TempDir root;
    MakeDirs(root / "p/2.0");
    WriteFile(root / "p/2.0/a.txt", "A");
    WriteFile(root / "p/2.0/z.bin", std::string(900 * 1024, 'z'));
    Nginx nginx(root.Path());
    Install inst;
    MakeDirs(inst.Path("install"));
    inst.WriteIni(ServerIni(nginx) + "[Resource]\nName=/p/\n[Destination]\nDownloadDir=" + disk.Path() +
                  "\nInstallDir=" + inst.Path("install") + "\n");
    const std::string before = inst.Ini();
    // The scratch file lives beside the program, so the move into the full
    // download disk is what fails here.
    const auto r = inst.Run();
    EXPECT_EQ(r.status, 1) << r.output << inst.Log();
    EXPECT_FALSE(r.output.empty());
    EXPECT_EQ(inst.Ini(), before);
    EXPECT_TRUE(ListTree(inst.Path("install")).empty());
}

TEST(Faults, ConfigurationThatCannotBeRewrittenStaysIntact)
{
    TempDir root;
    MakeDirs(root / "p/2.0");
    WriteFile(root / "p/2.0/a.txt", "A");
    Nginx nginx(root.Path());
    // The configuration lies on a small disk and is passed as the argument. The update itself
    // installs a.txt, but rewriting the configuration fails, once on a full disk and once on a
    // read-only one.
    for (const bool full : {true, false}) {
        SmallDisk disk(64 * 1024);
        if (!disk.Mounted())
            GTEST_SKIP() << "tmpfs cannot be mounted here";
        Install inst;
        // A comment line with CRLF ends sits before LF-ended sections. The file is compared byte
        // for byte, so any partial or altered rewrite would show.
        const std::string ini = "; megjegyzés\r\n" + ServerIni(nginx) + "[Resource]\nName=/p/\n";
        WriteFile(disk.Path("vardel.ini"), ini);
        if (full) {
            disk.Fill();
        } else {
            ASSERT_TRUE(disk.MakeReadOnly());
        }
        const auto r = inst.Run({disk.Path("vardel.ini")});
        EXPECT_EQ(r.status, 1) << r.output;
        EXPECT_NE(r.output.find(disk.Path("vardel.ini")), std::string::npos) << r.output;
        EXPECT_EQ(ReadFile(disk.Path("vardel.ini")), ini) << (full ? "full" : "read-only");
        EXPECT_EQ(ReadFile(inst.Path("a.txt")), "A"); // the update itself went through
        // Only the configuration and filler may remain on the disk; any temporary file from the
        // failed rewrite would show here.
        for (const auto &entry : std::filesystem::directory_iterator(disk.Path()))
            EXPECT_TRUE(entry.path().filename() == "vardel.ini" || entry.path().filename() == "filler")
                << entry.path();
    }
}

// A first run is held in a slow download while a second run, with another configuration, starts in
// the same install directory. The second run must fail, name the install directory's Vardel.log in
// its output and send no request to its own server, while the first is still running.
TEST(Faults, SecondInstanceWhileOneRunsIsRefusedBeforeAnyRequest)
{
    TempDir root, other;
    MakeDirs(root / "p/2.0");
    WriteFile(root / "p/2.0/slow.bin", std::string(400 * 1024, 's'));
    MakeDirs(other / "q/1.0");
    WriteFile(other / "q/1.0/x.txt", "x");
    // About forty seconds, so that the first run outlasts a slow start of the
    // second; it is ended with the test.
    Nginx nginx(root.Path(), "location /p/2.0/slow.bin { limit_rate 10k; }");
    Nginx second(other.Path());
    Install inst;
    inst.WriteIni(ServerIni(nginx) + "[Resource]\nName=/p/\n");
    WriteFile(inst.Path("second.ini"), ServerIni(second) + "[Resource]\nName=/q/\n");
    ChildProcess first({inst.Path("vardel")});
    // Waits up to about sixty seconds, in 10 ms steps, for the first run to log a download, so it
    // is past its start before the second run begins.
    for (int i = 0; i < 6000 && inst.Log().find("Letöltés") == std::string::npos; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    ASSERT_NE(inst.Log().find("Letöltés"), std::string::npos);
    const auto r = inst.Run({inst.Path("second.ini")});
    EXPECT_NE(r.status, 0);
    EXPECT_NE(r.output.find(inst.Path("Vardel.log")), std::string::npos) << r.output;
    EXPECT_TRUE(second.Requests().empty());
    EXPECT_FALSE(first.Ended()) << "the first run had ended before the second was refused";
}
