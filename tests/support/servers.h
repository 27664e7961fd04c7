#pragma once

#include <string>
#include <vector>

#include <sys/types.h>

namespace testsupport {

// A loopback port that was free a moment ago.
int FreePort();
// True once something accepts connections on 127.0.0.1:port.
bool WaitForPort(int port, int timeoutMs = 10000);

// A child process, ended (SIGTERM, then SIGKILL) when the object goes.
class ChildProcess {
public:
    ChildProcess() = default;
    explicit ChildProcess(const std::vector<std::string> &argv);
    ~ChildProcess();
    ChildProcess(const ChildProcess &) = delete;
    ChildProcess &operator=(const ChildProcess &) = delete;
    void Start(const std::vector<std::string> &argv);
    // With `environment` ("NAME=value" each) in place of the tests' own.
    void Start(const std::vector<std::string> &argv, const std::vector<std::string> &environment);
    void Stop();
    pid_t Pid() const { return pid_; }
    // True once it has ended by itself; `status` then gets its exit status,
    // or -1 when a signal ended it.
    bool Ended(int *status = nullptr);

private:
    pid_t pid_ = -1;
    bool ended_ = false;
    int status_ = -1;
};

// A real nginx on loopback serving `root` with autoindex, in a directory of
// its own. `extraServer` goes into its server block as it is.
class Nginx {
public:
    explicit Nginx(const std::string &root, const std::string &extraServer = "");
    ~Nginx();
    int Port() const { return port_; }
    std::string Url() const;           // http://127.0.0.1:port
    std::string AccessLog() const;     // the whole access log
    // Request lines ("GET /x HTTP/1.1") in the order nginx served them.
    std::vector<std::string> Requests() const;
    // Distinct connections nginx served requests on.
    int ConnectionCount() const;
    void Stop();
    // Starts it again on the same port after Stop.
    void Restart();

private:
    // Returns once every answer nginx gave so far is in its log.
    void Settle() const;

    std::string dir_;
    int port_ = 0;
    ChildProcess proc_;
};

// A real tinyproxy on loopback asking for Basic authentication with the
// given user and password (none when the user is empty).
class TinyProxy {
public:
    TinyProxy(const std::string &user, const std::string &password);
    ~TinyProxy();
    int Port() const { return port_; }
    std::string Log() const;

private:
    std::string dir_;
    int port_ = 0;
    ChildProcess proc_;
};

// A fresh directory, removed with everything in it when the object goes.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir &) = delete;
    TempDir &operator=(const TempDir &) = delete;
    const std::string &Path() const { return path_; }
    std::string operator/(const std::string &name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

// A small tmpfs: a disk that fills up. Mounting needs root, as tests run.
class SmallDisk {
public:
    explicit SmallDisk(size_t bytes);
    ~SmallDisk();
    SmallDisk(const SmallDisk &) = delete;
    SmallDisk &operator=(const SmallDisk &) = delete;
    bool Mounted() const { return mounted_; }
    std::string Path(const std::string &name = "") const { return name.empty() ? path_ : path_ + "/" + name; }
    bool MakeReadOnly();
    // Writes a file that takes every block still free.
    void Fill(const std::string &name = "filler");

private:
    TempDir dir_;
    std::string path_;
    bool mounted_ = false;
};

// `source` mounted again at `target` (a bind mount, which needs root, as
// tests run): a second path to one directory. Undone when it goes.
class BindMount {
public:
    BindMount(const std::string &source, const std::string &target);
    ~BindMount();
    BindMount(const BindMount &) = delete;
    BindMount &operator=(const BindMount &) = delete;
    bool Mounted() const { return mounted_; }

private:
    std::string target_;
    bool mounted_ = false;
};

// Puts an environment variable back as it was when the guard went up.
class EnvGuard {
public:
    explicit EnvGuard(const char *name);
    ~EnvGuard();
    EnvGuard(const EnvGuard &) = delete;
    EnvGuard &operator=(const EnvGuard &) = delete;

private:
    const char *name_;
    bool had_ = false;
    std::string value_;
};

// Small file helpers for fixtures.
void WriteFile(const std::string &path, const std::string &content);
std::string ReadFile(const std::string &path);
void MakeDirs(const std::string &path);
bool Exists(const std::string &path);
// Every file below `dir` as "relative/path" -> content, in name order.
std::vector<std::pair<std::string, std::string>> ListTree(const std::string &dir);

} // namespace testsupport
