#include "httpclient.h"

#include "exceptions.h"

namespace vardel {

// Placeholder until the libcurl client is built.
struct THttpClient::Impl {};
THttpClient::THttpClient() : impl_(std::make_unique<Impl>()) {}
THttpClient::~THttpClient() = default;
int64_t THttpClient::ResponseContentLength() const { return -1; }
void THttpClient::Get(const std::string &, TFileStream &)
{
    throw Exception("THttpClient::Get: not built yet");
}

} // namespace vardel
