// Downloads one large file and many small ones from a local nginx, first
// with THttpClient the way HttpGet does, then with the curl tool, and prints
// throughput and peak memory of both.
//
//   http_bench [large MiB (512)] [small file count (2000)] [small file bytes (4096)]
#include "support/servers.h"

#include "platform/filestream.h"
#include "platform/fileutil.h"
#include "platform/httpclient.h"

#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

extern char **environ;

using namespace testsupport;

namespace {

double Now()
{
    return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

long SelfMaxRssKiB()
{
    rusage ru{};
    ::getrusage(RUSAGE_SELF, &ru);
    return ru.ru_maxrss;
}

// Runs curl with these arguments; returns its peak memory in KiB, or -1
// when /usr/bin/time is missing. A child of ours would report our own peak
// (the high-water mark survives exec), so GNU time measures it instead.
long RunCurl(const std::vector<std::string> &args, const std::string &rssFile)
{
    const bool timed = ::access("/usr/bin/time", X_OK) == 0;
    std::vector<std::string> argv;
    if (timed)
        argv = {"/usr/bin/time", "-f", "%M", "-o", rssFile};
    for (const char *a : {"curl", "-s", "-S", "--http1.1"})
        argv.push_back(a);
    argv.insert(argv.end(), args.begin(), args.end());
    std::vector<char *> cargv;
    for (auto &a : argv)
        cargv.push_back(a.data());
    cargv.push_back(nullptr);
    pid_t pid;
    if (::posix_spawnp(&pid, cargv[0], nullptr, nullptr, cargv.data(), environ) != 0) {
        std::perror("curl");
        std::exit(1);
    }
    int status = 0;
    ::waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
        std::fprintf(stderr, "curl failed\n");
        std::exit(1);
    }
    return timed ? std::atol(ReadFile(rssFile).c_str()) : -1;
}

// The scratch file the way HttpGet treats it.
void ClientGet(vardel::THttpClient &http, const std::string &url, const std::string &body)
{
    if (vardel::FileExists(body))
        vardel::DeleteFile(body);
    vardel::TFileStream stream(body, vardel::fmCreate | vardel::fmShareDenyWrite);
    stream.SetSize(0);
    stream.Seek(0, SEEK_SET);
    http.Get(url, stream);
}

void Report(const char *who, const char *what, double seconds, double mib, long count,
            long rssKiB)
{
    std::printf("%-12s %-6s %8.3f s  %9.1f MiB/s  %8.0f files/s  peak RSS %7.1f MiB\n", who,
                what, seconds, mib / seconds, count / seconds, rssKiB / 1024.0);
}

} // namespace

int main(int argc, char **argv)
{
    const long largeMiB = argc > 1 ? std::atol(argv[1]) : 512;
    const long smallCount = argc > 2 ? std::atol(argv[2]) : 2000;
    const long smallBytes = argc > 3 ? std::atol(argv[3]) : 4096;

    TempDir root;
    TempDir out;
    {
        // Sparse: quick to make, and the server still sends every byte.
        vardel::TFileStream big(root / "large.bin", vardel::fmCreate);
        big.SetSize(largeMiB << 20);
    }
    MakeDirs(root / "small");
    const std::string smallContent(static_cast<size_t>(smallBytes), 's');
    for (long i = 0; i < smallCount; ++i)
        WriteFile(root / ("small/" + std::to_string(i)), smallContent);
    Nginx nginx(root.Path());
    const std::string base = nginx.Url();
    const double smallMiB = double(smallCount) * double(smallBytes) / (1 << 20);

    std::printf("large file %ld MiB, %ld small files of %ld bytes, nginx on %s\n", largeMiB,
                smallCount, smallBytes, base.c_str());
    // Two rounds each, alternating, so neither side is favoured by the
    // state of the page cache.
    const long rssBefore = SelfMaxRssKiB();
    vardel::THttpClient http;
    int64_t events = 0;
    http.OnWork = [&](vardel::TWorkMode, int64_t) { ++events; };
    std::string config;
    for (long i = 0; i < smallCount; ++i)
        config += "url = \"" + base + "/small/" + std::to_string(i) + "\"\noutput = \"" +
                  (out / "curl.small") + "\"\n";
    WriteFile(out / "curl.cfg", config);
    for (int round = 1; round <= 2; ++round) {
        std::printf("round %d\n", round);
        double t = Now();
        ClientGet(http, base + "/large.bin", out / "BODY");
        Report("THttpClient", "large", Now() - t, double(largeMiB), 1, SelfMaxRssKiB());
        std::printf("%-12s        %lld work events so far, BODY %lld bytes\n", "",
                    static_cast<long long>(events),
                    static_cast<long long>(vardel::TFileStream(out / "BODY", 0).Size()));
        t = Now();
        long rss = RunCurl({"-o", out / "curl.bin", base + "/large.bin"}, out / "rss");
        Report("curl", "large", Now() - t, double(largeMiB), 1, rss);

        t = Now();
        for (long i = 0; i < smallCount; ++i)
            ClientGet(http, base + "/small/" + std::to_string(i), out / "BODY");
        Report("THttpClient", "small", Now() - t, smallMiB, smallCount, SelfMaxRssKiB());
        // One curl process for all small files, so it reuses its connection too.
        t = Now();
        rss = RunCurl({"-K", out / "curl.cfg"}, out / "rss");
        Report("curl", "small", Now() - t, smallMiB, smallCount, rss);
    }
    std::printf("THttpClient peak RSS before any download %.1f MiB\n", rssBefore / 1024.0);
    std::printf("nginx served %d connections\n", nginx.ConnectionCount());
    return 0;
}
