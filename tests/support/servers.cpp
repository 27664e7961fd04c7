/*
 * Starts and tears down what tests need outside their own process: loopback ports, child
 * processes, nginx and tinyproxy servers, temporary directories, tmpfs and bind mounts,
 * environment guards and file helpers. Nginx and TinyProxy each pick a port with FreePort and
 * write a config into their own mkdtemp directory. They start the server through a ChildProcess
 * and block in WaitForPort until it accepts connections. The Nginx log readers call Settle first,
 * so every earlier answer is in the access log before it is parsed.
 */
#include "servers.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char **environ;

namespace fs = std::filesystem;

namespace testsupport {

namespace {
// A request that nginx answers at once and leaves out of its log.
constexpr char kSettledPath[] = "/.vardel-test-settled";
} // namespace

// Binding to port 0 makes the kernel pick a port, which getsockname reads back before the socket
// is closed.
int FreePort()
{
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = 0;
    if (::bind(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd);
        throw std::runtime_error("FreePort: bind failed");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&addr), &len);
    ::close(fd);
    return ntohs(addr.sin_port);
}

// Tries a fresh connection every 20 ms until one succeeds or the deadline passes; the default
// 10000 ms allows at most about 500 attempts.
bool WaitForPort(int port, int timeoutMs)
{
    const auto end = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < end) {
        int fd = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in addr{};
        addr.sin_family = AF_INET;
        addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        addr.sin_port = htons(static_cast<uint16_t>(port));
        const bool ok = ::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0;
        ::close(fd);
        if (ok)
            return true;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return false;
}

ChildProcess::ChildProcess(const std::vector<std::string> &argv) { Start(argv); }

ChildProcess::~ChildProcess() { Stop(); }

void ChildProcess::Start(const std::vector<std::string> &argv)
{
    std::vector<std::string> environment;
    for (char **e = environ; *e; ++e)
        environment.emplace_back(*e);
    Start(argv, environment);
}

void ChildProcess::Start(const std::vector<std::string> &argv, const std::vector<std::string> &environment)
{
    // The pointer arrays point into argv and environment, which stay alive until posix_spawnp
    // returns; posix_spawnp searches PATH for argv[0].
    std::vector<char *> args, env;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    for (const auto &e : environment)
        env.push_back(const_cast<char *>(e.c_str()));
    env.push_back(nullptr);
    // Reset before spawning, so a ChildProcess started again reports the new child's state, not
    // the old one's.
    ended_ = false;
    status_ = -1;
    if (::posix_spawnp(&pid_, args[0], nullptr, nullptr, args.data(), env.data()) != 0) {
        pid_ = -1;
        throw std::runtime_error("cannot start " + argv[0]);
    }
}

// Polls with WNOHANG and never blocks; the first successful reap is cached in ended_ and status_,
// since a reaped pid cannot be waited for again.
bool ChildProcess::Ended(int *status)
{
    int raw = 0;
    if (pid_ > 0 && !ended_ && ::waitpid(pid_, &raw, WNOHANG) == pid_) {
        ended_ = true;
        status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
    }
    if (ended_ && status)
        *status = status_;
    return ended_;
}

void ChildProcess::Stop()
{
    // Once reaped, the number may already belong to another process.
    if (pid_ <= 0 || ended_)
        return;
    ::kill(pid_, SIGTERM);
    // After SIGTERM, the child gets up to 200 polls 10 ms apart, about two seconds, to exit before
    // SIGKILL and a blocking wait.
    for (int i = 0; i < 200; ++i) {
        if (::waitpid(pid_, nullptr, WNOHANG) == pid_) {
            pid_ = -1;
            return;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ::kill(pid_, SIGKILL);
    ::waitpid(pid_, nullptr, 0);
    pid_ = -1;
}

// Uses TMPDIR when set and non-empty, else /tmp; mkdtemp replaces the six X's in place and creates
// the directory with mode 0700.
TempDir::TempDir()
{
    const char *base = std::getenv("TMPDIR");
    std::string tmpl = std::string(base && *base ? base : "/tmp") + "/vardel-test-XXXXXX";
    if (!::mkdtemp(tmpl.data()))
        throw std::runtime_error("mkdtemp failed");
    path_ = tmpl;
    // Tests that drop privileges must still reach their fixtures.
    ::chmod(path_.c_str(), 0755);
}

TempDir::~TempDir()
{
    // Every error goes to ec, so the destructor never throws; whatever cannot be listed or removed
    // stays behind.
    std::error_code ec;
    // Read-only leftovers must not block the clean-up.
    for (auto it = fs::recursive_directory_iterator(path_, ec); !ec && it != fs::end(it);
         it.increment(ec))
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
    fs::remove_all(path_, ec);
}

void WriteFile(const std::string &path, const std::string &content)
{
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    if (!out)
        throw std::runtime_error("cannot write " + path);
    out << content;
}

// Reads the whole file through its stream buffer: an empty file gives an empty string, and a
// missing one throws.
std::string ReadFile(const std::string &path)
{
    std::ifstream in(path, std::ios::binary);
    if (!in)
        throw std::runtime_error("cannot read " + path);
    std::ostringstream ss;
    ss << in.rdbuf();
    return ss.str();
}

void MakeDirs(const std::string &path) { fs::create_directories(path); }

EnvGuard::EnvGuard(const char *name) : name_(name)
{
    const char *v = std::getenv(name);
    had_ = v != nullptr;
    if (v)
        value_ = v;
}

EnvGuard::~EnvGuard()
{
    // The overwrite flag 1 replaces whatever the test set; a variable absent at construction is
    // removed again.
    if (had_)
        ::setenv(name_, value_.c_str(), 1);
    else
        ::unsetenv(name_);
}

bool Exists(const std::string &path)
{
    struct stat st;
    // lstat does not follow symbolic links, so a dangling link still counts as existing.
    return ::lstat(path.c_str(), &st) == 0;
}

std::vector<std::pair<std::string, std::string>> ListTree(const std::string &dir)
{
    // A std::map keyed by relative path gives the name order; directories and other entries that
    // are not regular files are skipped.
    std::map<std::string, std::string> files;
    for (const auto &e : fs::recursive_directory_iterator(dir)) {
        if (e.is_regular_file())
            files[fs::relative(e.path(), dir).string()] = ReadFile(e.path().string());
    }
    return {files.begin(), files.end()};
}

// The config keeps all nginx state under dir_ and runs one foreground process, so ChildProcess
// controls the server directly. It logs each request as the connection serial number followed by
// the request line, and Requests and ConnectionCount split that line at the first space.
Nginx::Nginx(const std::string &root, const std::string &extraServer)
{
    char tmpl[] = "/tmp/vardel-nginx-XXXXXX";
    if (!::mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    port_ = FreePort();
    std::ostringstream conf;
    conf << "daemon off;\n"
         << "master_process off;\n"
         << "worker_processes 1;\n"
         << "user root;\n"
         << "pid " << dir_ << "/nginx.pid;\n"
         << "error_log " << dir_ << "/error.log warn;\n"
         << "events { worker_connections 512; }\n"
         << "http {\n"
         << "  types { text/html html; text/plain txt; }\n"
         << "  default_type application/octet-stream;\n"
         << "  log_format conn '$connection $request';\n"
         << "  access_log " << dir_ << "/access.log conn;\n"
         << "  client_body_temp_path " << dir_ << "/body;\n"
         << "  proxy_temp_path " << dir_ << "/proxy;\n"
         << "  fastcgi_temp_path " << dir_ << "/fastcgi;\n"
         << "  uwsgi_temp_path " << dir_ << "/uwsgi;\n"
         << "  scgi_temp_path " << dir_ << "/scgi;\n"
         << "  sendfile on;\n"
         << "  keepalive_requests 100000;\n"
         << "  server {\n"
         << "    listen 127.0.0.1:" << port_ << ";\n"
         << "    root " << root << ";\n"
         << "    autoindex on;\n"
         << "    location = " << kSettledPath << " { access_log off; return 204; }\n"
         << extraServer << "\n"
         << "  }\n"
         << "}\n";
    WriteFile(dir_ + "/nginx.conf", conf.str());
    Restart();
}

void Nginx::Restart()
{
    // -p and -e point the prefix and the early error log at dir_; port_ is kept, so Url stays
    // valid across Stop and Restart.
    proc_.Start({"nginx", "-q", "-p", dir_, "-c", dir_ + "/nginx.conf", "-e", dir_ + "/error.log"});
    if (!WaitForPort(port_))
        throw std::runtime_error("nginx did not start: " + ReadFile(dir_ + "/error.log"));
}

Nginx::~Nginx()
{
    Stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

void Nginx::Stop() { proc_.Stop(); }

std::string Nginx::Url() const { return "http://127.0.0.1:" + std::to_string(port_); }

void Nginx::Settle() const
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    addr.sin_port = htons(static_cast<uint16_t>(port_));
    // A stopped server has written all it will.
    if (::connect(fd, reinterpret_cast<sockaddr *>(&addr), sizeof addr) == 0) {
        // HTTP/1.0 without keep-alive makes nginx close the connection after its 204, which ends
        // the read loop below.
        const std::string request = std::string("GET ") + kSettledPath + " HTTP/1.0\r\n\r\n";
        if (::send(fd, request.data(), request.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(request.size())) {
            // Read to the close; a minute at most, so that a hung server
            // cannot hold the test.
            char buf[512];
            pollfd p{fd, POLLIN, 0};
            // poll allows 60000 ms per read; recv returning 0 at the close, or an error, ends the
            // loop.
            while (::poll(&p, 1, 60000) > 0 && ::recv(fd, buf, sizeof buf, 0) > 0) {
            }
        }
    }
    ::close(fd);
}

std::string Nginx::AccessLog() const
{
    // nginx logs a request just after its answer went out, so a client can
    // be done before the line is written. It serves one event at a time,
    // each to its end: once it has answered a request of ours, every
    // answer it gave before is logged.
    Settle();
    return Exists(dir_ + "/access.log") ? ReadFile(dir_ + "/access.log") : std::string();
}

std::vector<std::string> Nginx::Requests() const
{
    std::vector<std::string> out;
    std::istringstream in(AccessLog());
    std::string line;
    while (std::getline(in, line)) {
        // Keeps what follows the first space, dropping the connection number; a line without a
        // space is skipped.
        const auto sp = line.find(' ');
        if (sp != std::string::npos)
            out.push_back(line.substr(sp + 1));
    }
    return out;
}

int Nginx::ConnectionCount() const
{
    std::set<std::string> conns;
    std::istringstream in(AccessLog());
    std::string line;
    // Only the text before the first space counts, and the set keeps each value once: lines "5 GET
    // /a", "5 GET /b" and "7 GET /c" give 2.
    while (std::getline(in, line))
        conns.insert(line.substr(0, line.find(' ')));
    return static_cast<int>(conns.size());
}

// Follows the Nginx pattern: its own directory, a free port, a generated config, and a foreground
// process (-d) that only loopback clients may use, with no Via header added.
TinyProxy::TinyProxy(const std::string &user, const std::string &password)
{
    char tmpl[] = "/tmp/vardel-proxy-XXXXXX";
    if (!::mkdtemp(tmpl))
        throw std::runtime_error("mkdtemp failed");
    dir_ = tmpl;
    port_ = FreePort();
    std::ostringstream conf;
    conf << "Port " << port_ << "\n"
         << "Listen 127.0.0.1\n"
         << "Timeout 60\n"
         << "MaxClients 50\n"
         << "Allow 127.0.0.1\n"
         << "LogFile \"" << dir_ << "/tinyproxy.log\"\n"
         << "LogLevel Info\n"
         << "PidFile \"" << dir_ << "/tinyproxy.pid\"\n"
         << "DisableViaHeader Yes\n";
    // BasicAuth is written only for a non-empty user; the password goes in as given, even when
    // empty.
    if (!user.empty())
        conf << "BasicAuth " << user << " " << password << "\n";
    WriteFile(dir_ + "/tinyproxy.conf", conf.str());
    proc_.Start({"tinyproxy", "-d", "-c", dir_ + "/tinyproxy.conf"});
    if (!WaitForPort(port_))
        throw std::runtime_error("tinyproxy did not start");
}

TinyProxy::~TinyProxy()
{
    proc_.Stop();
    std::error_code ec;
    fs::remove_all(dir_, ec);
}

std::string TinyProxy::Log() const
{
    return Exists(dir_ + "/tinyproxy.log") ? ReadFile(dir_ + "/tinyproxy.log") : std::string();
}

// Mounts a tmpfs of `bytes` size over a directory inside its own TempDir; a failed mount, for
// example without root, leaves mounted_ false and the path as an ordinary directory.
SmallDisk::SmallDisk(size_t bytes)
{
    path_ = dir_.Path() + "/disk";
    MakeDirs(path_);
    const std::string opts = "size=" + std::to_string(bytes);
    mounted_ = ::mount("tmpfs", path_.c_str(), "tmpfs", 0, opts.c_str()) == 0;
}

SmallDisk::~SmallDisk()
{
    // MNT_DETACH unmounts lazily, so a file still open on the disk does not make this fail; the
    // TempDir member is destroyed after this body and removes the directory.
    if (mounted_)
        ::umount2(path_.c_str(), MNT_DETACH);
}

BindMount::BindMount(const std::string &source, const std::string &target) : target_(target)
{
    mounted_ = ::mount(source.c_str(), target.c_str(), nullptr, MS_BIND, nullptr) == 0;
}

BindMount::~BindMount()
{
    if (mounted_)
        ::umount2(target_.c_str(), MNT_DETACH);
}

bool SmallDisk::MakeReadOnly()
{
    // MS_REMOUNT changes only the flags of the tmpfs already at path_; its contents stay.
    return ::mount("tmpfs", path_.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0;
}

void SmallDisk::Fill(const std::string &name)
{
    // Writes 4096-byte chunks, flushing after each, until a write or flush fails, which on a full
    // tmpfs happens once the blocks run out. Flushing each chunk makes the failure show up inside
    // the loop instead of at fclose.
    FILE *f = std::fopen(Path(name).c_str(), "wb");
    if (!f)
        return;
    const std::string chunk(4096, 'f');
    while (std::fwrite(chunk.data(), 1, chunk.size(), f) == chunk.size() && std::fflush(f) == 0) {
    }
    std::fclose(f);
}

} // namespace testsupport
