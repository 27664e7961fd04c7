/*
 * Loopback test servers on raw sockets. FaultServer binds a kernel-chosen port, and its accept
 * thread starts one worker per connection. Each worker cuts incoming bytes into request heads at
 * the blank line, records them under the mutex and passes each to the handler with its index. A
 * worker stops when the handler returns false, the client goes or the server stops. Destruction
 * sets the shared stopping flag and shuts down the listener, then every open connection, so
 * blocked accept and recv calls return before the threads are joined.
 */
#include "faultserver.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cctype>
#include <stdexcept>

namespace testsupport {

bool FaultConnection::Send(const std::string &bytes)
{
    size_t done = 0;
    while (done < bytes.size()) {
        // send may write only part of the buffer, hence the loop; MSG_NOSIGNAL turns a vanished
        // peer into an error return instead of SIGPIPE.
        const ssize_t n = ::send(fd_, bytes.data() + done, bytes.size() - done, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        done += static_cast<size_t>(n);
    }
    return true;
}

void FaultConnection::WaitForClientToGo()
{
    char buf[4096];
    // recv returns 0 when the client closes, or fails once the destructor shuts the socket down;
    // any received bytes are discarded.
    while (!stopping_ && ::recv(fd_, buf, sizeof buf, 0) > 0) {
    }
}

FaultServer::FaultServer(Handler handler) : handler_(std::move(handler))
{
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    const int one = 1;
    ::setsockopt(listenFd_, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    // The port stays 0, so the kernel picks a free one, read back by getsockname below.
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::bind(listenFd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0 ||
        ::listen(listenFd_, 16) != 0) {
        ::close(listenFd_);
        // Nothing has started yet, so throwing here leaves no thread to join.
        throw std::runtime_error("FaultServer: cannot listen");
    }
    socklen_t len = sizeof addr;
    ::getsockname(listenFd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    // The accept thread starts only after port_ is set.
    thread_ = std::thread([this] { Serve(); });
}

FaultServer::~FaultServer()
{
    // The order matters: the flag ends Serve's loop, shutting down the listener wakes accept, and
    // once thread_ is joined workers_ stops growing.
    stopping_ = true;
    ::shutdown(listenFd_, SHUT_RDWR);
    thread_.join();
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Shutting down each open connection wakes workers blocked in recv, including those in
        // WaitForClientToGo.
        for (int fd : openFds_)
            ::shutdown(fd, SHUT_RDWR);
    }
    for (std::thread &t : workers_)
        t.join();
    ::close(listenFd_);
}

std::vector<std::string> FaultServer::Heads() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return heads_;
}

int FaultServer::ConnectionCount() const
{
    std::lock_guard<std::mutex> lock(mutex_);
    return connections_;
}

void FaultServer::Serve()
{
    while (!stopping_) {
        const int fd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC);
        if (fd < 0)
            return;
        // These members are shared with the destructor and with ServeConnection on other threads.
        std::lock_guard<std::mutex> lock(mutex_);
        openFds_.push_back(fd);
        ++connections_;
        workers_.emplace_back([this, fd] { ServeConnection(fd); });
    }
}

void FaultServer::ServeConnection(int fd)
{
    FaultConnection conn(fd, stopping_);
    std::string pending;
    bool keep = true;
    while (keep && !stopping_) {
        size_t end;
        // Reads until a whole head is buffered; bytes after the blank line stay in pending for the
        // next request on this connection.
        while ((end = pending.find("\r\n\r\n")) == std::string::npos) {
            char buf[4096];
            const ssize_t n = ::recv(fd, buf, sizeof buf, 0);
            if (n <= 0)
                break;
            pending.append(buf, static_cast<size_t>(n));
        }
        // If the client closes or the read fails before a full head arrives, the connection ends
        // and the partial head is not recorded.
        if (end == std::string::npos)
            break;
        const std::string head = pending.substr(0, end + 4);
        pending.erase(0, end + 4);
        int index;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            heads_.push_back(head);
            // Indices count across all connections: after one request on a first connection, the
            // first request of a second gets 1.
            index = static_cast<int>(heads_.size()) - 1;
        }
        keep = handler_(conn, head, index);
    }
    std::lock_guard<std::mutex> lock(mutex_);
    // The descriptor leaves openFds_ under the lock before it is closed, so the destructor cannot
    // shut down a reused descriptor number.
    openFds_.erase(std::find(openFds_.begin(), openFds_.end(), fd));
    ::close(fd);
}

RefusedPort::RefusedPort()
{
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    // There is no listen call, so connections to the bound port are refused.
    if (::bind(fd_, reinterpret_cast<sockaddr *>(&addr), sizeof addr) != 0) {
        ::close(fd_);
        throw std::runtime_error("RefusedPort: cannot bind");
    }
    socklen_t len = sizeof addr;
    ::getsockname(fd_, reinterpret_cast<sockaddr *>(&addr), &len);
    port_ = ntohs(addr.sin_port);
}

RefusedPort::~RefusedPort() { ::close(fd_); }

std::string HttpAnswer(const std::string &statusLine, const std::string &body,
                       const std::string &headers, bool noLength)
{
    // Each header must already end in CR LF; HttpAnswer("HTTP/1.1 200 OK", "hi") gives "HTTP/1.1
    // 200 OK\r\nContent-Length: 2\r\n\r\nhi".
    std::string out = statusLine + "\r\n" + headers;
    if (!noLength)
        out += "Content-Length: " + std::to_string(body.size()) + "\r\n";
    return out + "\r\n" + body;
}

std::string RequestPath(const std::string &head)
{
    // Skips a four-byte method prefix such as "GET "; "GET /a.txt HTTP/1.1" gives "/a.txt".
    return head.substr(4, head.find(' ', 4) - 4);
}

std::unique_ptr<FaultServer> OneVersionServer(
    const std::vector<std::string> &files,
    std::function<void(FaultConnection &, const std::string &path)> serve)
{
    std::string listing;
    for (const std::string &f : files)
        listing += "<a href=\"" + f + "\">" + f + "</a>\n";
    return std::make_unique<FaultServer>(
        [listing, serve = std::move(serve)](FaultConnection &conn, const std::string &head, int) {
            const std::string path = RequestPath(head);
            // The program directory links only 2.0/, and the version directory gets the file
            // listing.
            if (path == "/program/")
                conn.Send(HttpAnswer("HTTP/1.1 200 OK", "<a href=\"2.0/\">2.0/</a>"));
            else if (path == "/program/2.0/")
                conn.Send(HttpAnswer("HTTP/1.1 200 OK", listing));
            else
                serve(conn, path);
            // Returning false closes the connection after every answer, so each request arrives on
            // a new connection.
            return false;
        });
}

std::string HeadHeader(const std::string &head, const std::string &name)
{
    auto lower = [](std::string s) {
        for (char &c : s)
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        return s;
    };
    const std::string lhead = lower(head);
    // Keying on a leading CR LF matches only header names at the start of a line, never the
    // request line, and case is ignored: "Host" finds "\r\nhost:".
    const std::string key = "\r\n" + lower(name) + ":";
    const size_t at = lhead.find(key);
    if (at == std::string::npos)
        return {};
    size_t b = at + key.size();
    // Offsets from the lowered copy index the original, since lowering keeps the length; spaces
    // after the colon are skipped, and the value runs to the end of its line.
    while (b < head.size() && head[b] == ' ')
        ++b;
    return head.substr(b, head.find("\r\n", b) - b);
}

} // namespace testsupport
