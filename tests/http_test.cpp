// HttpGet, SetupProxy and httpWork on a real window: the log lines, the
// scratch file "BODY", the retries, the proxy and the progress bar.
#include "support/peer.h"
#include "support/app.h"
#include "support/faultserver.h"
#include "support/servers.h"
#include "support/tls.h"

#include "platform/exceptions.h"
#include "updater/http.h"

#include <QByteArray>
#include <QProgressBar>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <climits>
#include <atomic>
#include <regex>
#include <sstream>
#include <thread>
#include <typeinfo>

using namespace testsupport;
using vardel::EIdHTTPProtocolException;
using vardel::Exception;

namespace {

// The tail of the log line written after every failed attempt. The full line is "HIBA(" followed
// by the attempt's index from 0 and then this text.
const std::string kRetry = ") - hamarosan újra próbálom";

class HttpGetTest : public ::testing::Test {
protected:
    // The pause between attempts drops to 1 ms, so a run of 22 attempts stays fast. The destructor
    // restores the old pause for later tests.
    HttpGetTest() : oldPause_(vardel::SetRetryPauseMsForTesting(1)) {}
    ~HttpGetTest() override { vardel::SetRetryPauseMsForTesting(oldPause_); }

    // Form creates the window from a minimal configuration, then sets protocol, host and port
    // through Peer, so each test aims at its own server.
    vardel::TfrmMain &Form(const std::string &proto, const std::string &host, int port)
    {
        vardel::TfrmMain &f = app.Create("[Server]\nHost=127.0.0.1\n");
        Peer(f).FProto() = proto;
        Peer(f).FHost() = host;
        Peer(f).FPort() = port;
        return f;
    }
    vardel::TfrmMain &Local(int port) { return Form("http", "127.0.0.1", port); }
    // Log gives the log's messages in order, and Body reads the scratch file BODY from the app's
    // directory.
    std::vector<std::string> Log() const { return LogMessages(app.LogText()); }
    std::string Body() const { return ReadFile(app.Path("BODY")); }

    AppFixture app;

private:
    int oldPause_;
};

// nginx logs a request after it has answered it, so a test may look before
// the last line is there.
std::vector<std::string> RequestsOnceLogged(const Nginx &nginx, size_t count)
{
    // Waits at most 500 × 10 ms, five seconds, for nginx to have logged count requests.
    for (int i = 0; i < 500 && nginx.Requests().size() < count; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    return nginx.Requests();
}

// What HttpGet passed on.
struct Outcome {
    // The kind tells which exception type HttpGet let through, and code is set only for "http".
    std::string kind; // "none", "http", "stream", "plain" (Exception itself), "other"
    std::string message;
    int code = 0;
};

Outcome GetOutcome(vardel::TfrmMain &f, const std::string &path)
{
    try {
        Peer(f).HttpGet(path);
    } catch (const EIdHTTPProtocolException &e) {
        return {"http", e.Message(), e.ErrorCode};
    } catch (const vardel::EStreamError &e) {
        return {"stream", e.Message()};
    } catch (const Exception &e) {
        // "plain" means the dynamic type is exactly Exception, not a subclass of it.
        return {typeid(e) == typeid(Exception) ? "plain" : "other", e.Message()};
    }
    return {"none", ""};
}

TEST_F(HttpGetTest, ASuccessfulRequestLeavesExactlyTheBodyInBody)
{
    TempDir root;
    MakeDirs(root / "a");
    WriteFile(root / "a/b.txt", "new");
    Nginx nginx(root.Path());
    vardel::TfrmMain &f = Local(nginx.Port());
    // BODY first holds a longer text. Afterwards it must hold exactly "new", so the file has to be
    // emptied rather than overwritten in place.
    WriteFile(app.Path("BODY"), "an older and much longer response");
    Peer(f).HttpGet("/a/b.txt");
    EXPECT_EQ(Body(), "new");
    // One log line per attempt: four spaces, GET and the full URL.
    EXPECT_EQ(Log(), std::vector<std::string>{"    GET " + nginx.Url() + "/a/b.txt"});
    EXPECT_EQ(RequestsOnceLogged(nginx, 1), std::vector<std::string>{"GET /a/b.txt HTTP/1.1"});
}

TEST_F(HttpGetTest, AnEmptyBodyLeavesAnEmptyBody)
{
    TempDir root;
    WriteFile(root / "empty.txt", "");
    Nginx nginx(root.Path());
    vardel::TfrmMain &f = Local(nginx.Port());
    WriteFile(app.Path("BODY"), "old");
    Peer(f).HttpGet("/empty.txt");
    // BODY is left as an empty file, not deleted.
    ASSERT_TRUE(Exists(app.Path("BODY")));
    EXPECT_EQ(Body(), "");
}

// The URL is built from its parts unchanged; a proxy shows what was asked.
TEST_F(HttpGetTest, BuildsTheUrlFromProtoHostPortAndPathUnchanged)
{
    // The proxy refuses CONNECT, the request used for https, with a 403, and answers plain
    // requests with a 200.
    FaultServer proxy([](FaultConnection &c, const std::string &head, int) {
        if (head.rfind("CONNECT ", 0) == 0)
            c.Send(HttpAnswer("HTTP/1.1 403 Forbidden", ""));
        else
            c.Send(HttpAnswer("HTTP/1.1 200 OK", "from proxy"));
        return true;
    });
    // For each case, logged is the first new log line and proxySaw is the request line the proxy
    // must receive. outcome is the second log line expected. An empty proxySaw or outcome skips
    // that check.
    struct Case {
        std::string proto, host;
        int port;
        std::string path, logged, proxySaw, outcome;
    };
    const std::vector<Case> cases = {
        {"http", "h", 8000, "/a/b.txt", "    GET http://h:8000/a/b.txt",
         "GET http://h:8000/a/b.txt HTTP/1.1", ""},
        {"https", "h", 443, "/a/", "    GET https://h:443/a/", "CONNECT h:443 HTTP/1.1",
         "HTTP 403: HTTP/1.1 403 Forbidden"},
        // The path goes out byte for byte, but for what a request line
        // cannot carry; through a proxy in the absolute form, once.
        {"http", "h", 80, "/sp ace/%41", "    GET http://h:80/sp ace/%41",
         "GET http://h:80/sp%20ace/%41 HTTP/1.1", ""},
        {"http", "h", 80, "/b/../b/", "    GET http://h:80/b/../b/", "GET http://h:80/b/../b/ HTTP/1.1", ""},
        {"http", "h", 80, "/\xC5\x91/", "    GET http://h:80/\xC5\x91/", "GET http://h:80/%C5%91/ HTTP/1.1",
         ""},
        {"http", "h", 80, "/a\tb\x7F?q=1#f", "    GET http://h:80/a\tb\x7F?q=1#f",
         "GET http://h:80/a%09b%7F?q=1#f HTTP/1.1", ""},
    };
    // The port starts at 0 because every case sets its own parts. The proxy is set up once and
    // used by all cases.
    vardel::TfrmMain &f = Form("http", "h", 0);
    Peer(f).FProxyHost() = "127.0.0.1";
    Peer(f).FProxyPort() = proxy.Port();
    Peer(f).SetupProxy();
    // seen counts the proxy heads already checked, so each case looks only at its own. The final
    // check shows that no case sent more than one request.
    size_t seen = 0;
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.logged);
        Peer(f).FProto() = tc.proto;
        Peer(f).FHost() = tc.host;
        Peer(f).FPort() = tc.port;
        // The log size is taken before the call, so only the lines of this call are examined.
        const size_t before = Log().size();
        try {
            Peer(f).HttpGet(tc.path);
        } catch (const Exception &) {
        }
        const std::vector<std::string> log = Log();
        ASSERT_GT(log.size(), before);
        EXPECT_EQ(log[before], tc.logged);
        if (!tc.proxySaw.empty()) {
            ASSERT_GT(proxy.Heads().size(), seen);
            const std::string head = proxy.Heads()[seen++];
            EXPECT_EQ(head.substr(0, head.find("\r\n")), tc.proxySaw);
        }
        if (!tc.outcome.empty()) {
            // With an outcome there are exactly two new lines, the GET and the status line, so the
            // 403 was not retried.
            ASSERT_EQ(log.size(), before + 2);
            EXPECT_EQ(log[before + 1], tc.outcome);
        }
    }
    EXPECT_EQ(proxy.Heads().size(), seen);
}

// Straight to the server the path goes in its own form, as given.
TEST_F(HttpGetTest, RequestLinesCarryThePathAsGiven)
{
    // The server answers every request with a 200 on a connection it keeps open.
    FaultServer server([](FaultConnection &c, const std::string &, int) {
        c.Send(HttpAnswer("HTTP/1.1 200 OK", "x"));
        return true;
    });
    vardel::TfrmMain &f = Local(server.Port());
    // Beyond ASCII every byte is escaped, as a request line may carry none;
    // an escape already there stays as it is.
    for (const std::string path : {"/b/../b/", "/my prog/", "/\xC5\x91.txt", "/a%20b", "/c\rd",
                                   "/\xE6\x97\xA5\xE6\x9C\xAC prog/", "/%C5%91\xC5\x91%zz"})
        Peer(f).HttpGet(path);
    std::vector<std::string> lines;
    for (const auto &head : server.Heads())
        lines.push_back(head.substr(0, head.find("\r\n")));
    // A space becomes %20 and a carriage return becomes %0D. Every byte of a multibyte UTF-8
    // character is escaped on its own. An escape that is already there, such as %C5%91, stays as
    // it is, and so does %zz.
    EXPECT_EQ(lines, (std::vector<std::string>{"GET /b/../b/ HTTP/1.1", "GET /my%20prog/ HTTP/1.1",
                                               "GET /%C5%91.txt HTTP/1.1", "GET /a%20b HTTP/1.1",
                                               "GET /c%0Dd HTTP/1.1",
                                               "GET /%E6%97%A5%E6%9C%AC%20prog/ HTTP/1.1",
                                               "GET /%C5%91%C5%91%zz HTTP/1.1"}));
    // Seven paths produce seven log lines, so no path was retried.
    EXPECT_EQ(Log().size(), 7u) << "each went out once";
}

// A URL that cannot be formed fails alike at every attempt: it is passed on
// after the first, with curl's reason.
TEST_F(HttpGetTest, AUrlThatCannotBeFormedIsNotTriedAgain)
{
    // Three URLs that cannot be formed: a path without a leading slash fused onto the port, an
    // empty host, and an unsupported scheme.
    const struct {
        std::string proto, host;
        int port;
        std::string path, logged;
    } cases[] = {
        // A path without a slash follows the port directly.
        {"http", "h", 8000, "v.txt", "    GET http://h:8000v.txt"},
        {"http", "", 80, "/x", "    GET http://:80/x"},
        {"ftp", "127.0.0.1", 21, "/x", "    GET ftp://127.0.0.1:21/x"},
    };
    vardel::TfrmMain &f = Form("http", "h", 0);
    for (const auto &c : cases) {
        SCOPED_TRACE(c.logged);
        Peer(f).FProto() = c.proto;
        Peer(f).FHost() = c.host;
        Peer(f).FPort() = c.port;
        const size_t before = Log().size();
        try {
            Peer(f).HttpGet(c.path);
            ADD_FAILURE() << "no failure";
        } catch (const vardel::EBadUrl &e) {
            EXPECT_FALSE(e.Message().empty());
        }
        const std::vector<std::string> log = Log();
        // Exactly one new log line, the GET, appears, with no error or retry line after it.
        EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(before), log.end()),
                  std::vector<std::string>{c.logged});
        // Nothing was written to BODY.
        EXPECT_EQ(Body(), "");
    }
}

TEST_F(HttpGetTest, AnErrorStatusIsLoggedAndPassedOnAfterOneAttempt)
{
    TempDir root;
    WriteFile(root / "new.txt", "target");
    // nginx answers /old with a 301, and the client must not follow it.
    Nginx nginx(root.Path(), "    location = /old { return 301 /new.txt; }\n");
    vardel::TfrmMain &f = Local(nginx.Port());
    struct Case {
        std::string path;
        int code;
        std::string line;
    };
    for (const Case &tc : {Case{"/missing.txt", 404, "HTTP/1.1 404 Not Found"},
                           Case{"/old", 301, "HTTP/1.1 301 Moved Permanently"}}) {
        SCOPED_TRACE(tc.path);
        const size_t before = Log().size();
        const Outcome e = GetOutcome(f, tc.path);
        EXPECT_EQ(e.kind, "http");
        EXPECT_EQ(e.code, tc.code);
        EXPECT_EQ(e.message, tc.line);
        const std::vector<std::string> all = Log();
        const std::vector<std::string> log(all.begin() + static_cast<long>(before), all.end());
        // Two new lines: the GET, then "HTTP <code>: <status line>".
        EXPECT_EQ(log, (std::vector<std::string>{"    GET " + nginx.Url() + tc.path,
                                                 "HTTP " + std::to_string(tc.code) + ": " +
                                                     tc.line}));
        // The error page is not the content asked for.
        EXPECT_EQ(Body(), "");
    }
    // Neither retried nor followed.
    EXPECT_EQ(RequestsOnceLogged(nginx, 2),
              (std::vector<std::string>{"GET /missing.txt HTTP/1.1", "GET /old HTTP/1.1"}));
}

// Each of the 22 attempts logs three lines: the GET, curl's message, and "HIBA(<i>" with the retry
// suffix, which gives 66 lines in all.
TEST_F(HttpGetTest, ARefusedConnectionIsTried22TimesThenPassedOn)
{
    const RefusedPort refused;
    const int port = refused.Port();
    vardel::TfrmMain &f = Local(port);
    const Outcome e = GetOutcome(f, "/x");
    EXPECT_EQ(e.kind, "plain");
    const std::vector<std::string> log = Log();
    ASSERT_EQ(log.size(), 66u);
    for (size_t i = 0; i < 22; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(log[3 * i], "    GET http://127.0.0.1:" + std::to_string(port) + "/x");
        // Each attempt's message names its own duration ("after 1 ms").
        const std::regex ms("after [0-9]+ ms");
        EXPECT_EQ(std::regex_replace(log[3 * i + 1], ms, "after N ms"),
                  std::regex_replace(e.message, ms, "after N ms"));
        // The retry line is written after the last attempt as well, which shows up as HIBA(21.
        EXPECT_EQ(log[3 * i + 2], "HIBA(" + std::to_string(i) + kRetry);
    }
    EXPECT_NE(e.message.find("Couldn't connect"), std::string::npos) << e.message;
    // BODY exists after the run even though no attempt delivered a body.
    EXPECT_TRUE(Exists(app.Path("BODY")));
}

// A first answer cut short, however it was framed, is a lost connection:
// tried again, and nothing of it stays.
TEST_F(HttpGetTest, ABrokenAttemptLeavesNothingBehind)
{
    // first is the 4000 bytes of 'A' sent in the broken first answer, and second is the body of
    // the retry, which must end up in BODY alone.
    const std::string first(4000, 'A');
    const std::string second = "the second body";
    const std::string identity = "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\n";
    const struct {
        const char *what;
        std::string answer, reason;
    } cases[] = {
        {"length", "HTTP/1.1 200 OK\r\nContent-Length: 8000\r\n\r\n" + first, "partial"},
        // curl reads such bodies up to the close, whatever their length.
        {"identity", identity + "Content-Length: 8000\r\n\r\n" + first, "partial"},
        {"empty coding", "HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\nContent-Length: 8000\r\n\r\n" + first,
         "partial"},
        // curl takes the last of them and would cut the body at it.
        {"two lengths", "HTTP/1.1 200 OK\r\nContent-Length: 8000\r\nContent-Length: 4000\r\n\r\n" + first,
         "conflicting Content-Length"},
        // A list of one length, as a proxy that joins repeated fields sends it.
        {"a list alike", identity + "Content-Length: 8000, 8000\r\n\r\n" + first, "partial"},
        {"a list of two", identity + "Content-Length: 8000,4000\r\n\r\n" + first, "conflicting Content-Length"},
        // Values that are no length: curl would read up to the close.
        {"letters after", identity + "Content-Length: 8000abc\r\n\r\n" + first, "invalid Content-Length"},
        {"a sign", identity + "Content-Length: +8000\r\n\r\n" + first, "invalid Content-Length"},
        {"two numbers", identity + "Content-Length: 8000 8000\r\n\r\n" + first, "invalid Content-Length"},
        {"no value", identity + "Content-Length:\r\n\r\n" + first, "Content-Length"},
        {"beyond 64 bits", "HTTP/1.1 200 OK\r\nContent-Length: 99999999999999999999999\r\n\r\n" + first,
         "invalid Content-Length"},
        // An obsolete line folding: the continuation belongs to the field
        // before it, and curl frames the body by the first line alone.
        {"a folded length", "HTTP/1.1 200 OK\r\nContent-Length: 100\r\n 8000\r\n\r\n" + first,
         "invalid Content-Length"},
        {"a length folded with a tab", identity + "Content-Length: 100\r\n\t8000\r\n\r\n" + first,
         "invalid Content-Length"},
        // Chunks named only in a continuation, which curl leaves in the body:
        // its framing would be installed as the file.
        {"chunked in a continuation",
         "HTTP/1.1 200 OK\r\nTransfer-Encoding:\r\n chunked\r\n\r\n5\r\nhello\r\n0\r\n\r\n",
         "folded Transfer-Encoding"},
        // Stray bytes where an answer belongs (a kept-alive connection gone
        // wrong, a broken middlebox): no HTTP, but no fault of the URL.
        {"no HTTP", "garbage\r\n\r\n", "HTTP/0.9"},
    };
    // One window serves every case, and only its port is changed to the case's own server.
    vardel::TfrmMain *f = nullptr;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FaultServer server([&](FaultConnection &conn, const std::string &, int index) {
            // Only the first connection gets the faulty answer and is then closed. Every later
            // connection gets a proper 200.
            if (index == 0) {
                // Half the announced body, then the connection is gone.
                conn.Send(c.answer);
                return false;
            }
            conn.Send(HttpAnswer("HTTP/1.1 200 OK", second));
            return true;
        });
        if (!f)
            f = &Local(server.Port());
        Peer(*f).FPort() = server.Port();
        const size_t before = Log().size();
        try {
            Peer(*f).HttpGet("/f");
        } catch (const std::exception &e) {
            ADD_FAILURE() << "not tried again: " << e.what();
            continue;
        }
        EXPECT_EQ(Body(), second);
        const std::vector<std::string> all = Log();
        const std::vector<std::string> log(all.begin() + static_cast<std::ptrdiff_t>(before), all.end());
        // Four lines are expected: the GET, the reason, HIBA(0 with the retry suffix, and the GET
        // of the second attempt, which succeeds without further lines.
        EXPECT_EQ(log.size(), 4u);
        if (log.size() != 4u)
            continue;
        EXPECT_EQ(log[0], "    GET " + server.Url() + "/f");
        EXPECT_NE(log[1].find(c.reason), std::string::npos) << log[1];
        EXPECT_EQ(log[2], "HIBA(0" + kRetry);
        EXPECT_EQ(log[3], log[0]);
    }
}

// An attempt that stalls, or whose body trickles in more slowly than any
// real link over the whole stall time, times out and is tried again.
TEST_F(HttpGetTest, AStalledOrTricklingAttemptTimesOutAndIsRepeated)
{
    // The silent case holds the connection and sends nothing. The trickle case announces
    // 1000000000 bytes, then sends 2 bytes every 500 ms, 4 bytes a second, under a stall time of 2
    // s.
    const struct {
        const char *what;
        std::function<void(FaultConnection &)> firstAttempt;
        long stallSeconds;
        const char *reason; // in curl's message
    } cases[] = {
        {"silent", [](FaultConnection &c) { c.WaitForClientToGo(); }, 1, "Timeout"},
        {"a trickle",
         [](FaultConnection &c) {
             if (c.Send("HTTP/1.1 200 OK\r\nContent-Length: 1000000000\r\n\r\n"))
                 while (c.Send("tr"))
                     std::this_thread::sleep_for(std::chrono::milliseconds(500));
         },
         2, "too slow"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        FaultServer server([&](FaultConnection &conn, const std::string &, int index) {
            if (index == 0) {
                c.firstAttempt(conn);
                return false;
            }
            conn.Send(HttpAnswer("HTTP/1.1 200 OK", "at a real pace"));
            return true;
        });
        // A fresh app for each case, so the timeout set on its client goes no further and its log
        // starts empty.
        AppFixture fresh;
        vardel::TfrmMain &f = fresh.Create("[Server]\nHost=127.0.0.1\n");
        Peer(f).FProto() = "http";
        Peer(f).FHost() = "127.0.0.1";
        Peer(f).FPort() = server.Port();
        f.http.SetTimeoutsForTesting(vardel::THttpClient::kConnectTimeoutSeconds, c.stallSeconds);
        Peer(f).HttpGet("/f");
        EXPECT_EQ(ReadFile(fresh.Path("BODY")), "at a real pace");
        const std::vector<std::string> log = LogMessages(fresh.LogText());
        // The lines are the GET, the timeout message, HIBA(0 with the retry suffix, and the second
        // GET.
        ASSERT_EQ(log.size(), 4u);
        EXPECT_NE(log[1].find(c.reason), std::string::npos) << log[1];
        EXPECT_EQ(log[2], "HIBA(0" + kRetry);
    }
}

// The status of an error answer is known at its first line, and its body
// is never written: a body that never ends is not read. A 101, which no
// request asks for, is such an answer: what follows it would never end.
TEST_F(HttpGetTest, AnErrorAnswerWhoseBodyNeverEndsStopsAtItsHead)
{
    // Each server sends the head, then 1024-byte blocks every 10 ms until Send fails, so the body
    // only ends when the client leaves.
    const struct {
        std::string head;
        int code;
    } cases[] = {
        {"HTTP/1.1 500 Boom\r\nContent-Length: 1000000000\r\n\r\n", 500},
        {"HTTP/1.1 101 Switching Protocols\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n\r\n", 101},
    };
    vardel::TfrmMain *f = nullptr;
    for (const auto &c : cases) {
        SCOPED_TRACE(c.code);
        FaultServer server([&](FaultConnection &conn, const std::string &, int) {
            if (conn.Send(c.head))
                while (conn.Send(std::string(1024, 'e')))
                    std::this_thread::sleep_for(std::chrono::milliseconds(10));
            return false;
        });
        if (!f)
            f = &Local(server.Port());
        Peer(*f).FPort() = server.Port();
        const size_t before = Log().size();
        // BODY first holds "older". Afterwards it is empty, so an error answer still empties the
        // scratch file and writes none of its body.
        WriteFile(app.Path("BODY"), "older");
        const Outcome e = GetOutcome(*f, "/f");
        EXPECT_EQ(e.kind, "http");
        EXPECT_EQ(e.code, c.code);
        const std::vector<std::string> log = Log();
        EXPECT_EQ(std::vector<std::string>(log.begin() + static_cast<std::ptrdiff_t>(before), log.end()),
                  (std::vector<std::string>{"    GET " + server.Url() + "/f",
                                            "HTTP " + std::to_string(c.code) + ": " +
                                                c.head.substr(0, c.head.find('\r'))}));
        EXPECT_EQ(Body(), "");
        // One request only: an error status is not tried again.
        EXPECT_EQ(server.Heads().size(), 1u);
    }
}

// An endless body that fills the disk: the request fails at once, without
// a second try that would fill it again, with the system's reason; the
// scratch file is empty and the space is free again.
TEST_F(HttpGetTest, ABodyThatCannotBeWrittenEndsTheRequestAtOnceAndGivesTheSpaceBack)
{
    // A 256 KiB tmpfs serves as the full disk. The test is skipped where it cannot be mounted.
    SmallDisk disk(256 * 1024);
    if (!disk.Mounted())
        GTEST_SKIP() << "tmpfs cannot be mounted here";
    FaultServer server([&](FaultConnection &c, const std::string &, int) {
        // A 200 without any length, followed by 16 KiB blocks until Send fails.
        if (c.Send("HTTP/1.1 200 OK\r\n\r\n"))
            while (c.Send(std::string(16 * 1024, 'z'))) {
            }
        return false;
    });
    vardel::TfrmMain &f = Local(server.Port());
    // The scratch file lies beside the executable: here, on the small disk.
    vardel::SetExeNameForTesting(disk.Path("vardel"));
    const Outcome e = GetOutcome(f, "/endless");
    // The executable's name is restored right after the call, so later tests put BODY in the
    // fixture's directory again.
    vardel::SetExeNameForTesting(app.Path("vardel"));
    // The failed write arrives as an EStreamError carrying the system's reason.
    EXPECT_EQ(e.kind, "stream") << e.message;
    EXPECT_NE(e.message.find("No space left on device"), std::string::npos) << e.message;
    EXPECT_EQ(ReadFile(disk.Path("BODY")), "");
    // Only the GET is logged: no retry line and no second request.
    EXPECT_EQ(Log(), std::vector<std::string>{"    GET " + server.Url() + "/endless"});
    EXPECT_EQ(server.Heads().size(), 1u);
}

// The last of the numbers in a kernel setting such as tcp_rmem; 0 when it
// cannot be read.
int64_t SysctlMax(const std::string &path)
{
    // For example, "4096 131072 6291456" yields 6291456.
    std::istringstream in(ReadFile(path));
    int64_t value = 0, last = 0;
    while (in >> value)
        last = value;
    return last;
}

// A listing far larger than any real one, announced or not, ends its
// transfer at the limit, with the refusal, and is not asked for again.
TEST_F(HttpGetTest, AListingPastTheLimitIsRefusedWithoutFillingTheDisk)
{
    // 64 << 20 is 67108864, the figure that both refusal messages show.
    constexpr int64_t kLimit = 64 << 20;
    // The largest receive and send buffers together bound what can still sit in the sockets once
    // the client stops reading.
    const int64_t kBuffers = SysctlMax("/proc/sys/net/ipv4/tcp_rmem") + SysctlMax("/proc/sys/net/ipv4/tcp_wmem");
    ASSERT_GT(kBuffers, 0);
    const struct {
        const char *what;
        std::string head;
        std::string message;
    } cases[] = {
        {"no length", "HTTP/1.1 200 OK\r\n\r\n", "A könyvtárlista túl nagy: legalább "},
        {"a length past the limit", "HTTP/1.1 200 OK\r\nContent-Length: 209715200\r\n\r\n",
         "A könyvtárlista túl nagy: 209715200 bájt (legfeljebb 67108864 bájt)."},
    };
    // The server thread updates these while the test reads them, so both are atomic.
    std::atomic<int64_t> sent{0};
    std::atomic<bool> cut{false};
    // Each request gets the case of its number; 200 MiB at the most, so
    // that a client that reads on still ends.
    FaultServer server([&](FaultConnection &conn, const std::string &, int index) {
        // The request's number picks its case, so the first request gets the head without a length
        // and the second gets the head announcing 209715200 bytes.
        if (!conn.Send(cases[index % 2].head))
            return false;
        const std::string chunk(1 << 20, 'l');
        // 200 << 20 caps the body at 200 MiB, so even a client that keeps reading ends.
        while (sent < (200 << 20)) {
            if (!conn.Send(chunk)) {
                cut = true;
                break;
            }
            sent += static_cast<int64_t>(chunk.size());
        }
        return false;
    });
    vardel::TfrmMain &f = Local(server.Port());
    for (size_t i = 0; i < std::size(cases); ++i) {
        const auto &c = cases[i];
        SCOPED_TRACE(c.what);
        sent = 0;
        cut = false;
        const size_t before = Log().size();
        std::string message;
        try {
            Peer(f).HttpGetListing("/p/");
        } catch (const Exception &e) {
            message = e.Message();
        }
        // The message must begin with the case's text. The first case checks only a prefix because
        // its count of bytes read is not fixed.
        EXPECT_EQ(message.rfind(c.message, 0), 0u) << message;
        EXPECT_NE(message.find("(legfeljebb 67108864 bájt)."), std::string::npos) << message;
        EXPECT_EQ(server.Heads().size(), i + 1);
        // One new log line, the GET, so the listing was not requested again.
        EXPECT_EQ(Log().size(), before + 1);
        EXPECT_EQ(Body(), "");
        // What the server could still push into the sockets' buffers, as
        // large as the kernel lets them grow, and a chunk or two more.
        for (int w = 0; w < 500 && !cut; ++w)
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        // cut is set when Send fails, which shows the client closed the connection instead of
        // reading on.
        EXPECT_TRUE(cut);
        // What was sent must stay under the limit plus the socket buffers plus 4 MiB of slack.
        EXPECT_LT(sent.load(), kLimit + kBuffers + (4 << 20));
    }
}

TEST_F(HttpGetTest, ABodyThatCannotBeCreatedStopsBeforeAnyRequest)
{
    FaultServer server([](FaultConnection &c, const std::string &, int) {
        c.Send(HttpAnswer("HTTP/1.1 200 OK", "x"));
        return true;
    });
    vardel::TfrmMain &f = Local(server.Port());
    // A directory named BODY makes creating the scratch file fail.
    MakeDirs(app.Path("BODY"));
    const Outcome e = GetOutcome(f, "/x");
    EXPECT_EQ(e.kind, "stream");
    EXPECT_NE(e.message.find(app.Path("BODY")), std::string::npos) << e.message;
    // No log line and no request: the scratch file is created before anything is sent.
    EXPECT_EQ(Log(), std::vector<std::string>{});
    EXPECT_EQ(server.Heads().size(), 0u);
}

TEST_F(HttpGetTest, RequestsToOneServerShareOneConnection)
{
    TempDir root;
    for (const char *n : {"a", "b", "c"})
        WriteFile(root / n, n);
    Nginx nginx(root.Path());
    vardel::TfrmMain &f = Local(nginx.Port());
    // The 404 for /missing is caught, and five requests go out on a single connection.
    for (const char *n : {"/a", "/b", "/c", "/a", "/missing"}) {
        try {
            Peer(f).HttpGet(n);
        } catch (const EIdHTTPProtocolException &) {
        }
    }
    EXPECT_EQ(RequestsOnceLogged(nginx, 5).size(), 5u);
    EXPECT_EQ(nginx.ConnectionCount(), 1);
}

// --- progress ----------------------------------------------------------

TEST_F(HttpGetTest, TheBarFollowsAnAnnouncedLength)
{
    TempDir root;
    // 3 MiB with a Content-Length from nginx. The bar's maximum must become the length, its final
    // value the full size, and every value it takes must be no smaller than the one before.
    const std::string content(3 << 20, 'p');
    WriteFile(root / "big", content);
    Nginx nginx(root.Path());
    vardel::TfrmMain &f = Local(nginx.Port());
    std::vector<int> values;
    QObject::connect(f.ProgressBar, &QProgressBar::valueChanged,
                     [&](int v) { values.push_back(v); });
    Peer(f).HttpGet("/big");
    EXPECT_EQ(f.ProgressBar->maximum(), static_cast<int>(content.size()));
    EXPECT_EQ(f.ProgressBar->value(), static_cast<int>(content.size()));
    ASSERT_FALSE(values.empty());
    EXPECT_TRUE(std::is_sorted(values.begin(), values.end()));
}

TEST_F(HttpGetTest, TheBarStaysWithoutAnAnnouncedLength)
{
    // Two bodies of 200000 bytes each without a length: one ends at the close, the other is a
    // single chunk of hex 30d40, which is 200000.
    const std::vector<std::string> answers = {
        HttpAnswer("HTTP/1.1 200 OK", std::string(200000, 'c'), "Connection: close\r\n", true),
        HttpAnswer("HTTP/1.1 200 OK", "", "Transfer-Encoding: chunked\r\n", true) +
            "30d40\r\n" + std::string(200000, 'k') + "\r\n0\r\n\r\n",
    };
    FaultServer server([&](FaultConnection &c, const std::string &, int index) {
        c.Send(answers[static_cast<size_t>(index)]);
        return false;
    });
    vardel::TfrmMain &f = Local(server.Port());
    for (size_t i = 0; i < answers.size(); ++i) {
        SCOPED_TRACE(i);
        // The preset values 77 and 5 show any change the request makes to the bar.
        f.ProgressBar->setMaximum(77);
        f.ProgressBar->setValue(5);
        Peer(f).HttpGet("/x");
        EXPECT_EQ(Body().size(), 200000u);
        EXPECT_EQ(f.ProgressBar->maximum(), 77);
        EXPECT_EQ(f.ProgressBar->value(), 5);
    }
}

TEST_F(HttpGetTest, LengthsBeyondTheBarsRangeAreScaled)
{
    const int64_t announced = int64_t(5) << 30;
    const std::string part(1 << 20, 'z');
    // The first attempt announces 5 GiB, sends 1 MiB and waits. Every later attempt gets a 410.
    FaultServer server([&](FaultConnection &c, const std::string &, int index) {
        if (index == 0) {
            c.Send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(announced) +
                   "\r\n\r\n" + part);
            c.WaitForClientToGo();
        } else {
            c.Send(HttpAnswer("HTTP/1.1 410 Gone", "", "Connection: close\r\n", true));
        }
        return false;
    });
    vardel::TfrmMain &f = Local(server.Port());
    // The stall time of one second ends the first attempt after its 1 MiB. The retry meets the 410
    // and ends the request there.
    f.http.SetTimeoutsForTesting(vardel::THttpClient::kConnectTimeoutSeconds, 1);
    EXPECT_EQ(GetOutcome(f, "/huge").code, 410);
    // Quarters: 5 GiB does not fit in an int, 1.25 GiB does.
    EXPECT_EQ(f.ProgressBar->maximum(), static_cast<int>(announced >> 2));
    // The value is divided by the same four, so 1048576 bytes show as 262144.
    EXPECT_EQ(f.ProgressBar->value(), static_cast<int>(part.size() >> 2));
}

// --- proxy -------------------------------------------------------------

// A proxy that asks for Basic credentials and answers once it has them.
struct FakeProxy {
    // The proxy answers a request without Proxy-Authorization with a Basic 407 and a request that
    // has it with a 200. Credentials gives that header for each request in order, empty where it
    // was absent.
    FakeProxy()
        : server([](FaultConnection &c, const std::string &head, int) {
              if (HeadHeader(head, "Proxy-Authorization").empty())
                  c.Send(HttpAnswer("HTTP/1.1 407 Proxy Authentication Required", "who?",
                                    "Proxy-Authenticate: Basic realm=\"test\"\r\n"));
              else
                  c.Send(HttpAnswer("HTTP/1.1 200 OK", "proxied"));
              return true;
          })
    {
    }
    std::vector<std::string> Credentials() const
    {
        std::vector<std::string> out;
        for (const std::string &h : server.Heads())
            out.push_back(HeadHeader(h, "Proxy-Authorization"));
        return out;
    }
    FaultServer server;
};

// Builds the header value the client must send: "Basic " followed by the Base64 of user:password.
std::string BasicOf(const std::string &user, const std::string &password)
{
    return "Basic " + QByteArray::fromStdString(user + ":" + password).toBase64().toStdString();
}

TEST_F(HttpGetTest, ProxyCredentialsAreSentOnlyWhenAskedFor)
{
    FakeProxy proxy;
    vardel::TfrmMain &f = Form("http", "origin.invalid", 80);
    Peer(f).FProxyHost() = "127.0.0.1";
    Peer(f).FProxyPort() = proxy.server.Port();
    Peer(f).FProxyUser() = "user";
    Peer(f).FProxyPassword() = "s3cret";
    Peer(f).SetupProxy();
    Peer(f).HttpGet("/v.txt");
    EXPECT_EQ(Body(), "proxied");
    // The first request carries no credentials. Only the retry after the challenge carries them.
    EXPECT_EQ(proxy.Credentials(),
              (std::vector<std::string>{"", BasicOf("user", "s3cret")}));
}

TEST_F(HttpGetTest, ASecondProxyChallengeEndsAsAnErrorStatus)
{
    // The proxy answers every request with a 407, even one that has credentials.
    FaultServer proxy([](FaultConnection &c, const std::string &, int) {
        c.Send(HttpAnswer("HTTP/1.1 407 Proxy Authentication Required", "no entry",
                          "Proxy-Authenticate: Basic realm=\"test\"\r\n"));
        return true;
    });
    const std::string password = "NeverShown99";
    vardel::TfrmMain &f = Form("http", "origin.invalid", 80);
    Peer(f).FProxyHost() = "127.0.0.1";
    Peer(f).FProxyPort() = proxy.Port();
    Peer(f).FProxyUser() = "user";
    Peer(f).FProxyPassword() = password;
    Peer(f).SetupProxy();
    const Outcome e = GetOutcome(f, "/v.txt");
    EXPECT_EQ(e.kind, "http");
    EXPECT_EQ(e.code, 407);
    EXPECT_EQ(Log(), (std::vector<std::string>{
                         "    GET http://origin.invalid:80/v.txt",
                         "HTTP 407: HTTP/1.1 407 Proxy Authentication Required"}));
    const std::vector<std::string> heads = proxy.Heads();
    // Exactly two requests: one without credentials and one with them. The second 407 then ends
    // the request.
    ASSERT_EQ(heads.size(), 2u);
    EXPECT_EQ(HeadHeader(heads[0], "Proxy-Authorization"), "");
    EXPECT_EQ(HeadHeader(heads[1], "Proxy-Authorization"), BasicOf("user", password));
    // The password must appear neither in the log nor in the message.
    EXPECT_EQ(app.LogText().find(password), std::string::npos);
    EXPECT_EQ(e.message.find(password), std::string::npos);
    EXPECT_EQ(Body(), "");
}

TEST_F(HttpGetTest, TheProxyStaysForLaterSetsWithoutAProxyHost)
{
    FakeProxy proxy;
    vardel::TfrmMain &f = Form("http", "origin.invalid", 80);
    Peer(f).FProxyHost() = "127.0.0.1";
    Peer(f).FProxyPort() = proxy.server.Port();
    Peer(f).FProxyUser() = "first";
    Peer(f).FProxyPassword() = "pw1";
    Peer(f).SetupProxy();
    // The next set has a proxy section without a host.
    Peer(f).FProxyHost() = "";
    Peer(f).FProxyPort() = 0;
    Peer(f).FProxyUser() = "second";
    Peer(f).FProxyPassword() = "pw2";
    Peer(f).SetupProxy();
    Peer(f).HttpGet("/v.txt");
    EXPECT_EQ(Body(), "proxied");
    const std::vector<std::string> creds = proxy.Credentials();
    ASSERT_EQ(creds.size(), 2u);
    EXPECT_EQ(creds[1], BasicOf("first", "pw1"));
}

TEST_F(HttpGetTest, NoProxyUntilOneIsSetUp)
{
    FakeProxy proxy;
    TempDir root;
    WriteFile(root / "v.txt", "direct");
    Nginx nginx(root.Path());
    vardel::TfrmMain &f = Local(nginx.Port());
    // A proxy port without a host sets up no proxy, so the file is fetched directly.
    Peer(f).FProxyPort() = proxy.server.Port();
    Peer(f).SetupProxy();
    Peer(f).HttpGet("/v.txt");
    EXPECT_EQ(Body(), "direct");
    EXPECT_EQ(proxy.server.Heads().size(), 0u);
}

class TinyProxyTest : public HttpGetTest {
protected:
    // tinyproxy starts requiring the user and password given here, and nginx serves root.
    TinyProxyTest() : nginx(root.Path()), proxy("user", "Pr0xyPass")
    {
        WriteFile(root / "v.txt", "through tinyproxy");
    }
    // Through sets up a window that reaches nginx through tinyproxy with the given password.
    vardel::TfrmMain &Through(const std::string &password)
    {
        vardel::TfrmMain &f = Local(nginx.Port());
        Peer(f).FProxyHost() = "127.0.0.1";
        Peer(f).FProxyPort() = proxy.Port();
        Peer(f).FProxyUser() = "user";
        Peer(f).FProxyPassword() = password;
        Peer(f).SetupProxy();
        return f;
    }
    TempDir root;
    Nginx nginx;
    TinyProxy proxy;
};

TEST_F(TinyProxyTest, TheRightPasswordGetsThrough)
{
    Peer(Through("Pr0xyPass")).HttpGet("/v.txt");
    EXPECT_EQ(Body(), "through tinyproxy");
    ASSERT_EQ(RequestsOnceLogged(nginx, 1).size(), 1u);
    // Only the start of the request line is checked, so any HTTP/1.x version from the proxy is
    // accepted.
    EXPECT_EQ(nginx.Requests()[0].rfind("GET /v.txt HTTP/1.", 0), 0u);
}

// tinyproxy answers wrong credentials with 401 rather than a second 407.
TEST_F(TinyProxyTest, AWrongPasswordEndsAsAnErrorStatusWithoutShowingIt)
{
    const std::string password = "WrongPassw0rd";
    vardel::TfrmMain &f = Through(password);
    const Outcome e = GetOutcome(f, "/v.txt");
    EXPECT_EQ(e.kind, "http");
    EXPECT_EQ(e.code, 401);
    const std::vector<std::string> log = Log();
    // Two log lines: the GET and "HTTP 401" with the status line.
    ASSERT_EQ(log.size(), 2u);
    EXPECT_EQ(log[1], "HTTP 401: " + e.message);
    EXPECT_EQ(e.message.rfind("HTTP/1.", 0), 0u) << e.message;
    EXPECT_EQ(app.LogText().find(password), std::string::npos);
    EXPECT_EQ(e.message.find(password), std::string::npos);
    EXPECT_EQ(Body(), "");
    // With wrong credentials nothing reaches nginx.
    EXPECT_EQ(nginx.Requests().size(), 0u);
}

// --- TLS ---------------------------------------------------------------

TEST_F(HttpGetTest, AnUntrustedServerIsRetriedAsAFailureWithoutStatus)
{
    TestPki pki;
    TempDir root;
    WriteFile(root / "v.txt", "secret program");
    const int port = FreePort();
    // The third argument being true gives a certificate the client does not trust, even with the
    // test CA set.
    Nginx nginx(root.Path(), NginxTlsListen(port, pki.ServerCert("self", "IP:127.0.0.1", true)));
    ASSERT_TRUE(WaitForPort(port));
    vardel::TfrmMain &f = Form("https", "127.0.0.1", port);
    f.http.SetCAInfoForTesting(pki.CaFile());
    const Outcome e = GetOutcome(f, "/v.txt");
    // The TLS failure comes through as a plain Exception after all 22 attempts.
    EXPECT_EQ(e.kind, "plain");
    const std::vector<std::string> log = Log();
    ASSERT_EQ(log.size(), 66u);
    // The first attempt's message is the same as the one finally passed on.
    EXPECT_EQ(log[1], e.message);
    EXPECT_NE(e.message.find("certificate"), std::string::npos) << e.message;
    EXPECT_EQ(log[65], "HIBA(21" + kRetry);
    EXPECT_EQ(Body(), "");
    EXPECT_EQ(nginx.Requests().size(), 0u);
}

TEST_F(HttpGetTest, ATrustedServerIsFetchedOverTls)
{
    TestPki pki;
    TempDir root;
    WriteFile(root / "v.txt", "1.2.3");
    const int port = FreePort();
    Nginx nginx(root.Path(), NginxTlsListen(port, pki.ServerCert("ok", "IP:127.0.0.1", false)));
    ASSERT_TRUE(WaitForPort(port));
    vardel::TfrmMain &f = Form("https", "127.0.0.1", port);
    f.http.SetCAInfoForTesting(pki.CaFile());
    Peer(f).HttpGet("/v.txt");
    EXPECT_EQ(Body(), "1.2.3");
    // A single log line: the first attempt succeeded over TLS.
    EXPECT_EQ(Log(), std::vector<std::string>{"    GET https://127.0.0.1:" +
                                              std::to_string(port) + "/v.txt"});
}

} // namespace
