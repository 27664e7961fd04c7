#pragma once

#include <atomic>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <algorithm>
#include <thread>
#include <vector>

namespace testsupport {

// One accepted connection of a FaultServer.
class FaultConnection {
public:
    explicit FaultConnection(int fd, const std::atomic<bool> &stopping)
        : fd_(fd), stopping_(stopping) {}
    // False once the client has gone.
    bool Send(const std::string &bytes);
    // Keeps the connection open and silent until the client closes it.
    void WaitForClientToGo();

private:
    int fd_;
    const std::atomic<bool> &stopping_;
};

// A scripted HTTP server on loopback for answers that real servers do not
// give on demand: bodies cut short, stalls, raw status lines, proxies. Each
// connection is served by a thread of its own. The handler gets each request head (up
// to and including the blank line) and its number, counted from 0 over the
// server's life; it answers on the connection and returns true to read
// another request on the same connection.
class FaultServer {
public:
    using Handler = std::function<bool(FaultConnection &, const std::string &head, int index)>;
    explicit FaultServer(Handler handler);
    ~FaultServer();
    FaultServer(const FaultServer &) = delete;
    FaultServer &operator=(const FaultServer &) = delete;

    int Port() const { return port_; }
    std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_); }
    std::vector<std::string> Heads() const;
    int ConnectionCount() const;

private:
    void Serve();
    void ServeConnection(int fd);

    Handler handler_;
    int listenFd_ = -1;
    int port_ = 0;
    std::atomic<bool> stopping_{false};
    mutable std::mutex mutex_;
    std::vector<int> openFds_;
    int connections_ = 0;
    std::vector<std::string> heads_;
    std::vector<std::thread> workers_;
    std::thread thread_;
};

// A loopback port held bound but not listening: connections to it are
// refused, and no server of a test running alongside can take it meanwhile.
class RefusedPort {
public:
    RefusedPort();
    ~RefusedPort();
    RefusedPort(const RefusedPort &) = delete;
    RefusedPort &operator=(const RefusedPort &) = delete;
    int Port() const { return port_; }

private:
    int fd_ = -1;
    int port_ = 0;
};

// A complete answer: the status line, the headers (each ending in CR LF)
// and, unless noLength, a Content-Length for the body.
std::string HttpAnswer(const std::string &statusLine, const std::string &body,
                       const std::string &headers = "", bool noLength = false);

// The path of a GET request head, as its request line carries it.
std::string RequestPath(const std::string &head);

// A server of one version, 2.0/, of the Name /program/, whose listing links
// `files`; every other request goes to `serve` with its path.
std::unique_ptr<FaultServer> OneVersionServer(
    const std::vector<std::string> &files,
    std::function<void(FaultConnection &, const std::string &path)> serve);

// The value of a header in a request head ("" when absent).
std::string HeadHeader(const std::string &head, const std::string &name);

} // namespace testsupport
