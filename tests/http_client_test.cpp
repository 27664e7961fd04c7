// The HTTP client on its own: what it sends, what lands in the stream, and
// how each kind of failure is told apart.
#include "support/faultserver.h"
#include "support/servers.h"
#include "support/tls.h"

#include "platform/exceptions.h"
#include "platform/filestream.h"
#include "platform/httpclient.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <memory>
#include <thread>

using namespace testsupport;
using vardel::EIdHTTPProtocolException;
using vardel::Exception;
using vardel::THttpClient;

namespace {

// The fixture sets these values on every client, and the server must see them byte for byte.
const char *kAccept = "text/html,application/xhtml+xml,application/xml;q=0.9,*/*;q=0.8";
const char *kUserAgent = "Mozilla/3.0 (compatible; Indy Library)";

// Each test gets a fresh temporary directory and client. Get writes into dir/out and returns what
// the file holds. FailureOf expects a failure without an HTTP status and returns its message.
class HttpClientTest : public ::testing::Test {
protected:
    HttpClientTest()
    {
        http.Accept = kAccept;
        http.UserAgent = kUserAgent;
    }
    // A GET into a fresh file; returns what the file holds afterwards.
    std::string Get(const std::string &url)
    {
        {
            // fmCreate empties out, so every Get starts from an empty file. The stream closes at
            // the end of the block, before the file is read back.
            vardel::TFileStream out(dir / "out", vardel::fmCreate);
            http.Get(url, out);
        }
        return ReadFile(dir / "out");
    }
    // The message of the non-HTTP failure a GET ends with.
    std::string FailureOf(const std::string &url)
    {
        // A status exception counts as a test failure here. FailureOf is only for failures that
        // carry no status, such as a refused connection, a timeout or a TLS error.
        try {
            Get(url);
        } catch (const EIdHTTPProtocolException &e) {
            ADD_FAILURE() << "HTTP status " << e.ErrorCode;
            return {};
        } catch (const Exception &e) {
            return e.Message();
        }
        // A GET that succeeds is a test failure as well.
        ADD_FAILURE() << "no failure";
        return {};
    }

    TempDir dir;
    THttpClient http;
};

TEST_F(HttpClientTest, SendsTheFixedHeadersAndAsksForNoContentCoding)
{
    FaultServer server([](FaultConnection &c, const std::string &, int) {
        // A body that claims a coding must arrive as sent.
        c.Send(HttpAnswer("HTTP/1.1 200 OK", "\x1f\x8bnot really gzip",
                          "Content-Encoding: gzip\r\n"));
        return true;
    });
    // The body arrives exactly as the server sent it, gzip magic bytes included, so the client
    // decodes nothing. That agrees with the empty Accept-Encoding checked below.
    EXPECT_EQ(Get(server.Url() + "/a/b.txt"), "\x1f\x8bnot really gzip");
    ASSERT_EQ(server.Heads().size(), 1u);
    const std::string head = server.Heads()[0];
    EXPECT_EQ(head.substr(0, head.find("\r\n")), "GET /a/b.txt HTTP/1.1");
    EXPECT_EQ(HeadHeader(head, "Accept"), kAccept);
    EXPECT_EQ(HeadHeader(head, "User-Agent"), kUserAgent);
    // Without a proxy configured, no Proxy-Authorization header goes out.
    EXPECT_EQ(HeadHeader(head, "Accept-Encoding"), "");
    EXPECT_EQ(HeadHeader(head, "Proxy-Authorization"), "");
}

TEST_F(HttpClientTest, KeepsAskingInHttp11AfterAnHttp10Answer)
{
    FaultServer server([](FaultConnection &c, const std::string &, int) {
        c.Send(HttpAnswer("HTTP/1.0 200 OK", "old server", "Connection: close\r\n"));
        return false;
    });
    // The first server answers in HTTP/1.0 and closes the connection, so the second GET needs a
    // new connection and must still ask in HTTP/1.1.
    EXPECT_EQ(Get(server.Url() + "/1"), "old server");
    EXPECT_EQ(Get(server.Url() + "/2"), "old server");
    ASSERT_EQ(server.Heads().size(), 2u);
    // Nine characters taken from " HTTP/" hold the version exactly as written in the request line,
    // for example " HTTP/1.1".
    for (const std::string &head : server.Heads())
        EXPECT_EQ(head.substr(head.find(" HTTP/"), 9), " HTTP/1.1") << head;
}

TEST_F(HttpClientTest, WritesFromTheStreamsCurrentPosition)
{
    FaultServer server([](FaultConnection &c, const std::string &, int) {
        c.Send(HttpAnswer("HTTP/1.1 200 OK", "body"));
        return true;
    });
    {
        vardel::TFileStream out(dir / "out", vardel::fmCreate);
        // The five bytes already in the stream stay where they are, and the body follows them,
        // giving "head:body".
        out.WriteBuffer("head:", 5);
        http.Get(server.Url() + "/", out);
    }
    EXPECT_EQ(ReadFile(dir / "out"), "head:body");
}

// answer holds the raw bytes the server sends, and body is what the file must hold afterwards.
// announced is the expected ResponseContentLength, -1 where no length is announced. closes says
// whether the server drops the connection after answering.
struct BodyCase {
    const char *name;
    std::string answer;
    std::string body;
    int64_t announced;
    bool closes;
};

class HttpClientBodyTest : public HttpClientTest,
                           public ::testing::WithParamInterface<BodyCase> {};

TEST_P(HttpClientBodyTest, DeliversTheBodyAndItsAnnouncedLength)
{
    const BodyCase &tc = GetParam();
    FaultServer server([&](FaultConnection &c, const std::string &, int) {
        c.Send(tc.answer);
        // The handler returns !closes, so a case whose server closes the connection also reports
        // that to the fault server.
        return !tc.closes;
    });
    std::vector<int64_t> lengths;
    // Every progress callback has to be a read. Each one records the length the client reports at
    // that moment, and the last recorded length must already be the final one.
    http.OnWork = [&](vardel::TWorkMode mode, int64_t) {
        EXPECT_EQ(mode, vardel::wmRead);
        lengths.push_back(http.ResponseContentLength());
    };
    EXPECT_EQ(Get(server.Url() + "/x"), tc.body);
    EXPECT_EQ(http.ResponseContentLength(), tc.announced);
    ASSERT_FALSE(lengths.empty());
    EXPECT_EQ(lengths.back(), tc.announced);
}

// In Chunked, chunks of 4 and 3 bytes join to "chunked" and no length is announced, giving -1. In
// AfterContinue the interim 100 is skipped, and the announced length is the 5 bytes of "final". A
// 204 carries no body and announces no length. In the two "Alike" cases a length repeated with the
// same value is taken as 4.
INSTANTIATE_TEST_SUITE_P(
    Framings, HttpClientBodyTest,
    ::testing::Values(
        BodyCase{"Length", HttpAnswer("HTTP/1.1 200 OK", "exactly"), "exactly", 7, false},
        BodyCase{"Empty", HttpAnswer("HTTP/1.1 200 OK", ""), "", 0, false},
        BodyCase{"CloseDelimited",
                 HttpAnswer("HTTP/1.1 200 OK", "until the end", "Connection: close\r\n", true),
                 "until the end", -1, true},
        BodyCase{"Chunked",
                 HttpAnswer("HTTP/1.1 200 OK", "4\r\nchun\r\n3\r\nked\r\n0\r\n\r\n",
                            "Transfer-Encoding: chunked\r\n", true),
                 "chunked", -1, false},
        BodyCase{"AfterContinue",
                 "HTTP/1.1 100 Continue\r\n\r\n" + HttpAnswer("HTTP/1.1 200 OK", "final"),
                 "final", 5, false},
        BodyCase{"NoContent", "HTTP/1.1 204 No Content\r\n\r\n", "", -1, false},
        BodyCase{"LengthTwiceAlike",
                 "HTTP/1.1 200 OK\r\nContent-Length: 4\r\nContent-Length: 4\r\n\r\nsame", "same",
                 4, false},
        BodyCase{"LengthListAlike",
                 "HTTP/1.1 200 OK\r\nContent-Length: 4, 4\r\n\r\nsame", "same", 4, false},
        // A folded field of no framing changes nothing, nor does a blank
        // continuation of the length.
        BodyCase{"OtherFieldFolded",
                 "HTTP/1.1 200 OK\r\nX-Note: one\r\n two\r\nContent-Length: 7\r\n\r\nexactly",
                 "exactly", 7, false},
        BodyCase{"LengthFoldedBlank", "HTTP/1.1 200 OK\r\nContent-Length: 7\r\n \r\n\r\nexactly",
                 "exactly", 7, false},
        BodyCase{"ChunkedFoldedAfter",
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\tx\r\nConnection: close\r\n\r\n"
                 "4\r\nchun\r\n3\r\nked\r\n0\r\n\r\n",
                 "chunked", -1, true},
        BodyCase{"IdentityWhole",
                 "HTTP/1.1 200 OK\r\nTransfer-Encoding: identity\r\nContent-Length: 5\r\n\r\nwhole",
                 "whole", 5, true}),
    [](const ::testing::TestParamInfo<BodyCase> &i) { return std::string(i.param.name); });

TEST_F(HttpClientTest, ErrorStatusRaisesWithTheStatusLineAndWritesNoBody)
{
    struct Case {
        std::string answer;
        int code;
        std::string line;
    };
    // The 500 answer is built with an empty body and a chunked framing, and its chunks are
    // appended by hand, so a chunked error body is also left unwritten.
    const std::vector<Case> cases = {
        {HttpAnswer("HTTP/1.1 404 Not Found", "<html>missing</html>"), 404,
         "HTTP/1.1 404 Not Found"},
        {HttpAnswer("HTTP/1.1 301 Moved Permanently", "moved", "Location: /elsewhere\r\n"), 301,
         "HTTP/1.1 301 Moved Permanently"},
        {HttpAnswer("HTTP/1.0 503 Busy Right Now", "later"), 503, "HTTP/1.0 503 Busy Right Now"},
        {HttpAnswer("HTTP/1.1 500 Internal Server Error", "", "Transfer-Encoding: chunked\r\n",
                    true) + "4\r\noops\r\n0\r\n\r\n",
         500, "HTTP/1.1 500 Internal Server Error"},
    };
    for (const Case &tc : cases) {
        SCOPED_TRACE(tc.line);
        FaultServer server([&](FaultConnection &c, const std::string &, int) {
            c.Send(tc.answer);
            return true;
        });
        try {
            Get(server.Url() + "/x");
            ADD_FAILURE() << "no exception";
        } catch (const EIdHTTPProtocolException &e) {
            EXPECT_EQ(e.ErrorCode, tc.code);
            EXPECT_EQ(e.Message(), tc.line);
        }
        // Get created out before the request, so the file exists, and it stays empty because an
        // error body is never written.
        EXPECT_EQ(ReadFile(dir / "out"), "");
        // Not followed.
        EXPECT_EQ(server.Heads().size(), 1u);
    }
}

// A proxy's first challenge is answered with the credentials, so its body
// is read and dropped; one whose body never ends ends the request with the
// challenge's status instead of holding it.
TEST_F(HttpClientTest, AChallengeWhoseBodyNeverEndsEndsAsItsStatus)
{
    // The proxy announces 1000000000 bytes, then sends 4096-byte blocks about once a millisecond
    // until Send fails, which happens only when the client has gone.
    FaultServer proxy([](FaultConnection &c, const std::string &, int) {
        if (c.Send("HTTP/1.1 407 Proxy Authentication Required\r\nProxy-Authenticate: Basic realm=\"x\"\r\n"
                   "Content-Length: 1000000000\r\n\r\n"))
            while (c.Send(std::string(4096, 'p')))
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        return false;
    });
    // The request goes to the fake proxy. The origin host appears only in the request sent to that
    // proxy.
    http.ProxyParams.ProxyServer = "127.0.0.1";
    http.ProxyParams.ProxyPort = proxy.Port();
    http.ProxyParams.ProxyUsername = "u";
    http.ProxyParams.ProxyPassword = "p";
    try {
        Get("http://example.invalid:80/x");
        ADD_FAILURE() << "no exception";
    } catch (const EIdHTTPProtocolException &e) {
        EXPECT_EQ(e.ErrorCode, 407);
        EXPECT_EQ(e.Message(), "HTTP/1.1 407 Proxy Authentication Required");
    }
    EXPECT_EQ(ReadFile(dir / "out"), "");
}

TEST_F(HttpClientTest, FailuresWithoutStatusRaiseThePlainExceptionWithCurlsReason)
{
    // The port refuses connections. The message must give curl's reason and name the port.
    const RefusedPort port;
    const int refused = port.Port();
    const std::string msg = FailureOf("http://127.0.0.1:" + std::to_string(refused) + "/x");
    EXPECT_NE(msg.find("Couldn't connect to server"), std::string::npos) << msg;
    EXPECT_NE(msg.find(std::to_string(refused)), std::string::npos) << msg;

    // The server announces 100 bytes, sends only 9 and closes, so the transfer ends short.
    FaultServer cut([](FaultConnection &c, const std::string &, int) {
        c.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nonly part");
        return false;
    });
    const std::string cutMsg = FailureOf(cut.Url() + "/x");
    EXPECT_NE(cutMsg.find("Transferred a partial file"), std::string::npos) << cutMsg;

    // An ftp URL fails on its scheme, regardless of the refused port.
    const std::string ftp = FailureOf("ftp://127.0.0.1:" + std::to_string(refused) + "/x");
    EXPECT_NE(ftp.find("Unsupported protocol"), std::string::npos) << ftp;
}

TEST_F(HttpClientTest, ATransferThatMovesNothingFailsWithoutStatus)
{
    // The connect timeout keeps its default, and the second value, one second, is the stall time.
    // A server that sends nothing therefore fails the transfer after about a second.
    http.SetTimeoutsForTesting(THttpClient::kConnectTimeoutSeconds, 1);
    // Accepts the request and then answers nothing.
    FaultServer server([](FaultConnection &c, const std::string &, int) {
        // The server holds the connection without answering until the client disconnects.
        c.WaitForClientToGo();
        return false;
    });
    const std::string msg = FailureOf(server.Url() + "/x");
    EXPECT_NE(msg.find("Timeout was reached"), std::string::npos) << msg;
}

TEST_F(HttpClientTest, AnExceptionFromTheWorkEventPassesThroughUnchanged)
{
    FaultServer server([](FaultConnection &c, const std::string &, int) {
        c.Send(HttpAnswer("HTTP/1.1 200 OK", std::string(100000, 'x')));
        return true;
    });
    // The first progress callback throws. The caller must receive the EAbort itself, not a wrapped
    // or translated exception.
    http.OnWork = [](vardel::TWorkMode, int64_t) { throw vardel::EAbort(); };
    EXPECT_THROW(Get(server.Url() + "/x"), vardel::EAbort);
    // The handle is still usable afterwards.
    http.OnWork = nullptr;
    // A full 100000-byte body fetched with the same client object shows that the abort left the
    // handle usable.
    EXPECT_EQ(Get(server.Url() + "/x").size(), 100000u);
}

TEST_F(HttpClientTest, IgnoresProxiesFromTheEnvironment)
{
    // The origin and the proxy answer with different bodies, so the body shows which one was
    // asked.
    FaultServer origin([](FaultConnection &c, const std::string &, int) {
        c.Send(HttpAnswer("HTTP/1.1 200 OK", "direct"));
        return true;
    });
    FaultServer proxy([](FaultConnection &c, const std::string &, int) {
        c.Send(HttpAnswer("HTTP/1.1 200 OK", "proxied"));
        return true;
    });
    const std::string px = proxy.Url();
    ::setenv("http_proxy", px.c_str(), 1);
    ::setenv("HTTP_PROXY", px.c_str(), 1);
    ::setenv("ALL_PROXY", px.c_str(), 1);
    // body stays empty if Get throws. The catch makes sure the variables are always unset before
    // the checks, so they cannot reach later tests.
    std::string body;
    try {
        body = Get(origin.Url() + "/x");
    } catch (...) {
    }
    ::unsetenv("http_proxy");
    ::unsetenv("HTTP_PROXY");
    ::unsetenv("ALL_PROXY");
    EXPECT_EQ(body, "direct");
    // The proxy received no request at all.
    EXPECT_EQ(proxy.Heads().size(), 0u);
}

// --- TLS ---------------------------------------------------------------

class HttpClientTlsTest : public HttpClientTest {
protected:
    // An nginx whose TLS listener shows the given certificate.
    std::string ServeTls(const TestPki::KeyPair &pair, const std::string &protocols = "TLSv1.2")
    {
        // ServeTls writes the file to serve, starts nginx on a free port with a TLS listener for
        // pair and protocols, and waits for the port to open. It returns the https URL of the
        // file.
        WriteFile(root / "v.txt", "over tls");
        const int port = FreePort();
        nginx = std::make_unique<Nginx>(root.Path(), NginxTlsListen(port, pair, protocols));
        EXPECT_TRUE(WaitForPort(port));
        return "https://127.0.0.1:" + std::to_string(port) + "/v.txt";
    }

    TestPki pki;
    TempDir root;
    std::unique_ptr<Nginx> nginx;
};

TEST_F(HttpClientTlsTest, ACertificateFromATrustedAuthorityIsAccepted)
{
    // The third ServerCert argument is true only for the certificates these tests expect to be
    // refused as untrusted.
    const std::string url = ServeTls(pki.ServerCert("good", "IP:127.0.0.1", false));
    // The client is told to trust the test authority's CA file.
    http.SetCAInfoForTesting(pki.CaFile());
    EXPECT_EQ(Get(url), "over tls");
}

TEST_F(HttpClientTlsTest, AnUntrustedCertificateIsRefused)
{
    const std::string url = ServeTls(pki.ServerCert("self", "IP:127.0.0.1", true));
    http.SetCAInfoForTesting(pki.CaFile());
    const std::string msg = FailureOf(url);
    EXPECT_NE(msg.find("certificate"), std::string::npos) << msg;
    // The handshake fails before any request reaches nginx.
    EXPECT_EQ(nginx->Requests().size(), 0u);
}

// Without SetCAInfoForTesting the client falls back on the system store, which does not hold the
// test authority.
TEST_F(HttpClientTlsTest, TheSystemStoreDoesNotTrustTheTestAuthority)
{
    const std::string url = ServeTls(pki.ServerCert("good", "IP:127.0.0.1", false));
    const std::string msg = FailureOf(url);
    EXPECT_NE(msg.find("certificate"), std::string::npos) << msg;
}

TEST_F(HttpClientTlsTest, ACertificateForAnotherHostIsRefused)
{
    const std::string url =
        ServeTls(pki.ServerCert("other", "DNS:other.example,IP:127.0.0.2", false));
    http.SetCAInfoForTesting(pki.CaFile());
    const std::string msg = FailureOf(url);
    // The message names the host the client asked for, which the certificate does not cover.
    EXPECT_NE(msg.find("127.0.0.1"), std::string::npos) << msg;
    EXPECT_EQ(nginx->Requests().size(), 0u);
}

// TLS 1.2 and newer are spoken, so a server hardened to 1.3 alone is
// reached; an older version is refused.
TEST_F(HttpClientTlsTest, Tls12AndNewerAreSpoken)
{
    // The protocols text is placed into nginx's configuration. The TLSv1.1 row uses this to add a
    // cipher directive to the same line.
    const struct {
        std::string protocols;
        bool reached;
    } cases[] = {
        {"TLSv1.2", true},
        {"TLSv1.3", true},
        // The server must be let down to the old version's ciphers.
        {"TLSv1.1;\n    ssl_ciphers DEFAULT@SECLEVEL=0", false},
    };
    http.SetCAInfoForTesting(pki.CaFile());
    for (const auto &c : cases) {
        SCOPED_TRACE(c.protocols);
        const std::string url = ServeTls(pki.ServerCert("good", "IP:127.0.0.1", false), c.protocols);
        if (c.reached) {
            EXPECT_EQ(Get(url), "over tls");
        } else {
            const std::string msg = FailureOf(url);
            EXPECT_NE(msg.find("SSL"), std::string::npos) << msg;
            EXPECT_EQ(nginx->Requests().size(), 0u);
        }
        // Each case stops its nginx before the next one starts another.
        nginx.reset();
    }
}

} // namespace
