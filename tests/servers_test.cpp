// The test servers themselves: later tests rely on them.
#include "support/servers.h"

#include <gtest/gtest.h>

#include <cstdio>

using namespace testsupport;

namespace {
// Runs curl silently with the arguments appended unquoted to the shell command, and returns
// everything curl wrote to standard output; pclose then waits for curl to exit.
std::string Fetch(const std::string &args)
{
    std::string out;
    FILE *p = ::popen(("curl -s " + args).c_str(), "r");
    char buf[4096];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0)
        out.append(buf, n);
    ::pclose(p);
    return out;
}
} // namespace

TEST(TestServers, NginxServesFilesAndListings)
{
    TempDir root;
    MakeDirs(root / "v/sub");
    WriteFile(root / "v/a.txt", "hello");
    Nginx nginx(root.Path());
    EXPECT_EQ(Fetch(nginx.Url() + "/v/a.txt"), "hello");
    // The listing must link the subdirectory with its trailing slash.
    EXPECT_NE(Fetch(nginx.Url() + "/v/").find("href=\"sub/\""), std::string::npos);
    // Each fetch is recorded as its request line, first request first.
    ASSERT_EQ(nginx.Requests().size(), 2u);
    EXPECT_EQ(nginx.Requests()[0], "GET /v/a.txt HTTP/1.1");
}

TEST(TestServers, TinyProxyAsksForCredentials)
{
    TempDir root;
    WriteFile(root / "a.txt", "via proxy");
    Nginx nginx(root.Path());
    TinyProxy proxy("user", "secret");
    const std::string px = " -x http://127.0.0.1:" + std::to_string(proxy.Port()) + " ";
    // With the body discarded and -w printing only the status code, a request without credentials
    // must get 407.
    EXPECT_EQ(Fetch("-o /dev/null -w '%{http_code}'" + px + nginx.Url() + "/a.txt"), "407");
    EXPECT_EQ(Fetch("-U user:secret" + px + nginx.Url() + "/a.txt"), "via proxy");
}
