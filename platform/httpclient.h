#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vardel {

class TFileStream;

enum TWorkMode { wmRead, wmWrite };

// How much of a response body a request wants. A body that goes on past it
// would fill the disk for nothing.
struct TBodyLimit {
    // Past this many bytes the body is refused; -1 for no limit.
    int64_t MaxBytes = -1;
    // Only the first line is wanted: the transfer ends as a success once the
    // body holds a line feed, or MaxBytes + 1 bytes (so that the reader can
    // tell the line went on), and nothing after them is written.
    bool FirstLineOnly = false;
};

struct TProxyParams {
    std::string ProxyServer;  // empty: no proxy
    int ProxyPort = 0;
    std::string ProxyUsername;
    std::string ProxyPassword;
};

// The HTTP client: one per window. It keeps one connection handle for its
// whole life, so requests to the same server reuse the open connection.
// Requests are HTTP/1.1, follow no redirect, ask for no content coding and
// speak TLS 1.2 or newer, verifying the server's certificate and host name
// against the system's trusted authorities.
class THttpClient {
public:
    static constexpr long kConnectTimeoutSeconds = 30;
    // A transfer that stays below this rate for this long fails like one
    // that stalled: slower than any real link, it would never end.
    static constexpr long kStallSeconds = 60;
    static constexpr long kMinBytesPerSecond = 1024;

    THttpClient();
    ~THttpClient();
    THttpClient(const THttpClient &) = delete;
    THttpClient &operator=(const THttpClient &) = delete;

    // Read at every request. The proxy user name and password are sent only
    // after the proxy has asked for them.
    TProxyParams ProxyParams;
    std::string Accept;
    std::string UserAgent;
    // Raised on the calling thread while a transfer runs, with the count of
    // body bytes received so far (also while no byte moves, about once a
    // second, so the window stays responsive).
    std::function<void(TWorkMode mode, int64_t workCount)> OnWork;

    // Length announced by the response being received; -1 when none.
    int64_t ResponseContentLength() const;

    // One GET. A final status in the 200s writes the body to the stream from
    // its current position. Any other status, 206 (a fragment) and 101 (a
    // switch of protocols), neither ever asked for, raises
    // EIdHTTPProtocolException with the status line as received, once its
    // head has arrived (the body is not read). A body
    // past `limit` raises EBodyTooLarge as soon as its length is announced
    // or its bytes pass the limit, unless only its first line is wanted.
    // A body shorter than its announced length, or an answer that announces
    // two lengths, fails like a lost connection. Every other failure raises
    // Exception (an exception thrown by OnWork or by the stream passes
    // through unchanged); a URL that cannot be formed raises EBadUrl.
    void Get(const std::string &url, TFileStream &stream, const TBodyLimit &limit = {});

    // Test seams: trust only the authorities in this PEM file (empty: the
    // system's), and shorter time-outs.
    void SetCAInfoForTesting(const std::string &pemFile);
    void SetTimeoutsForTesting(long connectSeconds, long stallSeconds);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace vardel
