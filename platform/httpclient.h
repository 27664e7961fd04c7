#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>

namespace vardel {

class TFileStream;

enum TWorkMode { wmRead, wmWrite };

struct TProxyParams {
    std::string ProxyServer;  // empty: no proxy
    int ProxyPort = 0;
    std::string ProxyUsername;
    std::string ProxyPassword;
};

// The HTTP client: one per window, keeping connections alive between
// requests.
class THttpClient {
public:
    THttpClient();
    ~THttpClient();
    THttpClient(const THttpClient &) = delete;
    THttpClient &operator=(const THttpClient &) = delete;

    TProxyParams ProxyParams;
    std::string Accept;
    std::string UserAgent;
    // Raised on the calling thread while a transfer moves bytes.
    std::function<void(TWorkMode mode, int64_t workCount)> OnWork;

    // Length announced by the response being received; -1 when none.
    int64_t ResponseContentLength() const;

    // One GET. A final status in the 200s writes the body to the stream from
    // its current position. Any other status raises EIdHTTPProtocolException
    // (the body is not written); every other failure raises Exception.
    void Get(const std::string &url, TFileStream &stream);

private:
    struct Impl;
    std::unique_ptr<Impl> impl_;
};

} // namespace vardel
