#include "httpclient.h"

#include "exceptions.h"
#include "filestream.h"
#include "rules/text.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdint>
#include <chrono>
#include <cstring>
#include <exception>
#include <mutex>

namespace vardel {

namespace {

void GlobalInit()
{
    static std::once_flag once;
    std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

// Far more than the page that comes with a proxy's challenge.
constexpr curl_off_t kMaxChallengeBody = 256 * 1024;

std::string TrimLineEnd(std::string s)
{
    while (!s.empty() && (s.back() == '\r' || s.back() == '\n'))
        s.pop_back();
    return s;
}

// A path as a request line can carry it: every byte as given, but for the
// blanks and control characters that would end or break the line, and the
// bytes beyond ASCII, which a request line may not hold. An escape already
// there stays as it is.
std::string RequestLinePath(const std::string &path)
{
    return PercentEncode(path, [](unsigned char c) { return c <= 0x20 || c >= 0x7F; });
}

// One length: decimal digits alone, within 64 bits.
bool ParseDecimalLength(const std::string &text, int64_t &length)
{
    if (text.empty())
        return false;
    int64_t n = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const int digit = c - '0';
        if (n > (INT64_MAX - digit) / 10)
            return false;
        n = n * 10 + digit;
    }
    length = n;
    return true;
}

// The text without blanks and tabs at its ends.
std::string TrimBlanks(const std::string &text)
{
    const size_t b = text.find_first_not_of(" \t");
    const size_t e = text.find_last_not_of(" \t");
    return b == std::string::npos ? std::string() : text.substr(b, e - b + 1);
}

enum class TLengthValue { lvValid, lvInvalid, lvConflicting };

// A Content-Length value: one length, or a comma list of lengths (the same
// field repeated by a proxy), which frames a body only when they agree.
TLengthValue ParseContentLength(const std::string &value, int64_t &length)
{
    bool differ = false;
    for (size_t at = 0, index = 0;; ++index) {
        const size_t comma = value.find(',', at);
        const std::string item = value.substr(at, comma == std::string::npos ? comma : comma - at);
        int64_t n = 0;
        if (!ParseDecimalLength(TrimBlanks(item), n))
            return TLengthValue::lvInvalid;
        differ = differ || (index > 0 && n != length);
        length = n;
        if (comma == std::string::npos)
            return differ ? TLengthValue::lvConflicting : TLengthValue::lvValid;
        at = comma + 1;
    }
}

// Whether curl is asked in a scheme that this client speaks: anything else
// is known to fail before a byte is sent.
bool SpokenScheme(const std::string &url)
{
    const size_t end = url.find("://");
    if (end == std::string::npos)
        return false;
    const std::string_view scheme(url.data(), end);
    return SameTextAscii(scheme, "http") || SameTextAscii(scheme, "https");
}

} // namespace

struct THttpClient::Impl {
    CURL *curl = nullptr;
    char errorBuffer[CURL_ERROR_SIZE] = {};
    std::string caInfo;
    long connectTimeout = kConnectTimeoutSeconds;
    long stallTime = kStallSeconds;

    // State of the request under way.
    THttpClient *owner = nullptr;
    TFileStream *stream = nullptr;
    bool busy = false;
    int status = 0;           // of the latest response head
    std::string statusLine;   // as received, without its line end
    bool chunked = false;
    int64_t contentLength = -1;
    int64_t lengthSeen = -1;       // the last Content-Length of the head
    bool conflictingLengths = false;
    bool invalidLength = false;    // a Content-Length that is no length
    // The head's latest field, whole once the next line shows that no
    // continuation follows, and the length of its first line.
    std::string field;
    size_t fieldFirstLine = 0;
    bool foldedChunked = false;    // "chunked" only in a continuation line
    int64_t written = 0;
    bool proxyCredentials = false; // the request may answer a proxy's challenge
    bool challenged = false;       // a proxy's challenge came in this request
    bool stoppedAtHead = false;    // an error answer's head ended the transfer
    TBodyLimit limit;
    bool endedEarly = false;       // all of the body that was wanted has come
    // The body of a challenge let through, which curl reads and drops: where
    // it began (-1 until the first progress event after its head).
    bool inChallengeBody = false;
    curl_off_t challengeBodyStart = -1;
    // What the last progress event reported, and when.
    int64_t reported = -1;
    int64_t reportedLength = -2;
    std::chrono::steady_clock::time_point reportedAt;
    std::exception_ptr pending;

    // A 206 is a fragment of the file, which no request here asks for.
    static bool Success(long code) { return code >= 200 && code <= 299 && code != 206; }
    bool FinalSuccess() const { return Success(status); }

    // False when the transfer stops at this head: the body of an error answer
    // is never written and may never end, so it is not read. Only a proxy's
    // first challenge is let through, since curl answers it with the
    // credentials on the same connection.
    bool HeadEnded()
    {
        // Of two lengths neither can be trusted to tell a whole body from a
        // cut one; a value that is no length curl takes as none, and reads
        // up to the close, so a cut body would pass for a whole one.
        // Chunks that curl does not take apart would be written as the body.
        if (FinalSuccess() && !chunked && (conflictingLengths || invalidLength || foldedChunked)) {
            pending = std::make_exception_ptr(Exception(
                std::string("Weird server reply: ") +
                (foldedChunked        ? "folded Transfer-Encoding header"
                 : conflictingLengths ? "conflicting Content-Length headers"
                                      : "invalid Content-Length header")));
            return false;
        }
        if (FinalSuccess()) {
            // A body announced too large is refused before its first byte.
            if (limit.MaxBytes >= 0 && !limit.FirstLineOnly && contentLength > limit.MaxBytes) {
                pending = std::make_exception_ptr(EBodyTooLarge(contentLength, true));
                return false;
            }
            return true;
        }
        // An interim head; a 101 is none: no request here asks to switch
        // protocols, and what follows it would never end.
        if (status >= 100 && status <= 199 && status != 101)
            return true;
        const bool answerChallenge = status == 407 && proxyCredentials && !challenged;
        if (status == 407)
            challenged = true;
        stoppedAtHead = !answerChallenge;
        inChallengeBody = answerChallenge;
        challengeBodyStart = -1;
        return answerChallenge;
    }

    // A field of the head, continuation lines folded in; curl read only
    // the first `firstLine` bytes of it.
    void ReadField(const std::string &line, size_t firstLine)
    {
        if (StartsWithAscii(line, "Content-Length:")) {
            const std::string v = TrimBlanks(line.substr(std::strlen("Content-Length:")));
            int64_t len = 0;
            switch (ParseContentLength(v, len)) {
            case TLengthValue::lvInvalid:
                invalidLength = true;
                break;
            case TLengthValue::lvConflicting:
                conflictingLengths = true;
                break;
            case TLengthValue::lvValid:
                if (lengthSeen >= 0 && lengthSeen != len)
                    conflictingLengths = true;
                lengthSeen = len;
                if (!chunked)
                    contentLength = len;
                break;
            }
        } else if (StartsWithAscii(line, "Transfer-Encoding:")) {
            std::string v = line;
            for (char &c : v)
                c = AsciiUpper(c);
            const size_t at = v.find("CHUNKED", std::strlen("Transfer-Encoding:"));
            if (at == std::string::npos)
                return;
            // curl takes the chunks apart only when the first line names
            // them; otherwise the body would arrive with its framing in it.
            if (at + std::strlen("CHUNKED") > firstLine) {
                foldedChunked = true;
                return;
            }
            chunked = true;
            contentLength = -1;
        }
    }

    void EndField()
    {
        if (!field.empty())
            ReadField(field, fieldFirstLine);
        field.clear();
    }

    static size_t OnHeader(char *data, size_t size, size_t count, void *user)
    {
        auto *self = static_cast<Impl *>(user);
        const size_t n = size * count;
        if (StartsWithAscii({data, n}, "HTTP/")) {
            // A new response head: an interim one, a proxy's, or the final.
            self->field.clear();
            self->statusLine = TrimLineEnd(std::string(data, n));
            self->status = 0;
            const size_t sp = self->statusLine.find(' ');
            if (sp != std::string::npos) {
                int code = 0;
                size_t i = sp + 1;
                for (; i < self->statusLine.size() && i < sp + 4 &&
                       std::isdigit(static_cast<unsigned char>(self->statusLine[i]));
                     ++i)
                    code = code * 10 + (self->statusLine[i] - '0');
                self->status = code;
            }
            self->contentLength = -1;
            self->lengthSeen = -1;
            self->conflictingLengths = false;
            self->invalidLength = false;
            self->foldedChunked = false;
            self->chunked = false;
            self->inChallengeBody = false;
        } else if (n <= 2 && (data[0] == '\r' || data[0] == '\n')) {
            self->EndField();
            return self->HeadEnded() ? n : 0;
        } else if (n > 0 && (data[0] == ' ' || data[0] == '\t')) {
            // An obsolete line folding: curl hands the continuation over as
            // a line of its own, though it belongs to the field before it,
            // and frames the body by that field's first line alone.
            if (!self->field.empty())
                self->field += ' ' + TrimBlanks(TrimLineEnd(std::string(data, n)));
        } else {
            self->EndField();
            self->field = TrimLineEnd(std::string(data, n));
            self->fieldFirstLine = self->field.size();
        }
        return n;
    }

    static size_t OnWrite(char *data, size_t size, size_t count, void *user)
    {
        auto *self = static_cast<Impl *>(user);
        const size_t n = size * count;
        // The body of an error answer is not the content asked for.
        if (!self->FinalSuccess())
            return n;
        // Returning less than n ends the transfer.
        size_t keep = n;
        const TBodyLimit &limit = self->limit;
        if (limit.FirstLineOnly) {
            if (const void *lf = std::memchr(data, '\n', n)) {
                keep = static_cast<size_t>(static_cast<const char *>(lf) - data) + 1;
                self->endedEarly = true;
            }
            if (limit.MaxBytes >= 0 && self->written + static_cast<int64_t>(keep) > limit.MaxBytes) {
                keep = static_cast<size_t>(limit.MaxBytes + 1 - self->written);
                self->endedEarly = true;
            }
        } else if (limit.MaxBytes >= 0 && self->written + static_cast<int64_t>(n) > limit.MaxBytes) {
            self->pending = std::make_exception_ptr(
                EBodyTooLarge(self->written + static_cast<int64_t>(n), false));
            return 0;
        }
        try {
            self->stream->WriteBuffer(data, keep);
        } catch (...) {
            self->pending = std::current_exception();
            return 0;
        }
        self->written += static_cast<int64_t>(keep);
        return self->endedEarly ? 0 : n;
    }

    static int OnProgress(void *user, curl_off_t, curl_off_t dlnow, curl_off_t, curl_off_t)
    {
        auto *self = static_cast<Impl *>(user);
        // A real challenge's body is a short page; one that goes on is no
        // reason to wait, and the request ends with the challenge's status.
        if (self->inChallengeBody) {
            if (self->challengeBodyStart < 0)
                self->challengeBodyStart = dlnow;
            else if (dlnow - self->challengeBodyStart > kMaxChallengeBody) {
                self->stoppedAtHead = true;
                return 1;
            }
        }
        if (!self->owner->OnWork)
            return 0;
        // A progress event when bytes moved or the length became known;
        // while nothing moves, a few a second so the window stays responsive
        // during a stall.
        const auto now = std::chrono::steady_clock::now();
        if (self->written == self->reported && self->contentLength == self->reportedLength &&
            now - self->reportedAt < std::chrono::milliseconds(100))
            return 0;
        self->reported = self->written;
        self->reportedLength = self->contentLength;
        self->reportedAt = now;
        try {
            self->owner->OnWork(wmRead, self->written);
        } catch (...) {
            self->pending = std::current_exception();
            return 1;
        }
        return 0;
    }

    void SetStaticOptions()
    {
        curl_easy_setopt(curl, CURLOPT_ERRORBUFFER, errorBuffer);
        curl_easy_setopt(curl, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(curl, CURLOPT_PROTOCOLS_STR, "http,https");
        curl_easy_setopt(curl, CURLOPT_HTTP_VERSION, static_cast<long>(CURL_HTTP_VERSION_1_1));
        curl_easy_setopt(curl, CURLOPT_FOLLOWLOCATION, 0L);
        curl_easy_setopt(curl, CURLOPT_HTTPGET, 1L);
        // TLS 1.2 or newer: servers hardened to 1.3 alone are reached too.
        curl_easy_setopt(curl, CURLOPT_SSLVERSION,
                         static_cast<long>(CURL_SSLVERSION_TLSv1_2) | static_cast<long>(CURL_SSLVERSION_MAX_DEFAULT));
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYPEER, 1L);
        curl_easy_setopt(curl, CURLOPT_SSL_VERIFYHOST, 2L);
        // Bigger reads mean fewer writes into the file and fewer callbacks.
        curl_easy_setopt(curl, CURLOPT_BUFFERSIZE, 512L * 1024L);
        curl_easy_setopt(curl, CURLOPT_HEADERFUNCTION, &Impl::OnHeader);
        curl_easy_setopt(curl, CURLOPT_HEADERDATA, this);
        curl_easy_setopt(curl, CURLOPT_WRITEFUNCTION, &Impl::OnWrite);
        curl_easy_setopt(curl, CURLOPT_WRITEDATA, this);
        curl_easy_setopt(curl, CURLOPT_XFERINFOFUNCTION, &Impl::OnProgress);
        curl_easy_setopt(curl, CURLOPT_XFERINFODATA, this);
        curl_easy_setopt(curl, CURLOPT_NOPROGRESS, 0L);
        // Only the configured proxy counts, never one from the environment.
        curl_easy_setopt(curl, CURLOPT_NOPROXY, "");
    }
};

THttpClient::THttpClient() : impl_(std::make_unique<Impl>())
{
    GlobalInit();
    impl_->owner = this;
    impl_->curl = curl_easy_init();
    if (!impl_->curl)
        throw Exception("Az HTTP kliens nem hozható létre (curl_easy_init)");
    impl_->SetStaticOptions();
}

THttpClient::~THttpClient()
{
    if (impl_->curl)
        curl_easy_cleanup(impl_->curl);
}

int64_t THttpClient::ResponseContentLength() const { return impl_->contentLength; }

void THttpClient::SetCAInfoForTesting(const std::string &pemFile) { impl_->caInfo = pemFile; }

void THttpClient::SetTimeoutsForTesting(long connectSeconds, long stallSeconds)
{
    impl_->connectTimeout = connectSeconds;
    impl_->stallTime = stallSeconds;
}

void THttpClient::Get(const std::string &url, TFileStream &stream, const TBodyLimit &limit)
{
    Impl &d = *impl_;
    if (d.busy)
        throw Exception("THttpClient::Get: a request is already running");
    CURL *c = d.curl;

    // curl would rewrite the path ("/b/../b/" collapsed, bytes above 127
    // escaped, a blank refused), so it goes on the request line itself, in
    // the absolute form that a proxy is asked with when it is no tunnel.
    const size_t scheme = url.find("://");
    const size_t pathStart = scheme == std::string::npos ? scheme : url.find('/', scheme + 3);
    std::string target;
    if (pathStart != std::string::npos) {
        const std::string origin = url.substr(0, pathStart);
        target = RequestLinePath(url.substr(pathStart));
        const bool forwardedByProxy =
            !ProxyParams.ProxyServer.empty() && StartsWithAscii(url, "http:");
        if (forwardedByProxy)
            target = origin + target;
        curl_easy_setopt(c, CURLOPT_URL, (origin + "/").c_str());
    } else {
        curl_easy_setopt(c, CURLOPT_URL, url.c_str());
    }
    curl_easy_setopt(c, CURLOPT_REQUEST_TARGET, target.empty() ? nullptr : target.c_str());
    curl_easy_setopt(c, CURLOPT_USERAGENT, UserAgent.empty() ? nullptr : UserAgent.c_str());
    const std::string acceptHeader = "Accept: " + Accept;
    curl_slist *headers = curl_slist_append(nullptr, acceptHeader.c_str());
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, headers);
    curl_easy_setopt(c, CURLOPT_CONNECTTIMEOUT, d.connectTimeout);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_LIMIT, kMinBytesPerSecond);
    curl_easy_setopt(c, CURLOPT_LOW_SPEED_TIME, d.stallTime);
    curl_easy_setopt(c, CURLOPT_CAINFO, d.caInfo.empty() ? nullptr : d.caInfo.c_str());

    // An empty proxy string also keeps curl from taking one from the
    // environment.
    curl_easy_setopt(c, CURLOPT_PROXY, ProxyParams.ProxyServer.c_str());
    if (!ProxyParams.ProxyServer.empty()) {
        curl_easy_setopt(c, CURLOPT_PROXYPORT, static_cast<long>(ProxyParams.ProxyPort));
        const bool creds = !ProxyParams.ProxyUsername.empty() || !ProxyParams.ProxyPassword.empty();
        d.proxyCredentials = creds;
        curl_easy_setopt(c, CURLOPT_PROXYUSERNAME,
                         creds ? ProxyParams.ProxyUsername.c_str() : nullptr);
        curl_easy_setopt(c, CURLOPT_PROXYPASSWORD,
                         creds ? ProxyParams.ProxyPassword.c_str() : nullptr);
        // With more than one method allowed, curl first asks without
        // credentials and answers a challenge with the best method offered.
        curl_easy_setopt(c, CURLOPT_PROXYAUTH, static_cast<unsigned long>(CURLAUTH_ANY));
    } else {
        curl_easy_setopt(c, CURLOPT_PROXYUSERNAME, nullptr);
        curl_easy_setopt(c, CURLOPT_PROXYPASSWORD, nullptr);
        d.proxyCredentials = false;
    }

    d.stream = &stream;
    d.status = 0;
    d.statusLine.clear();
    d.chunked = false;
    d.contentLength = -1;
    d.lengthSeen = -1;
    d.conflictingLengths = false;
    d.invalidLength = false;
    d.field.clear();
    d.foldedChunked = false;
    d.written = 0;
    d.reported = -1;
    d.reportedLength = -2;
    d.pending = nullptr;
    d.challenged = false;
    d.stoppedAtHead = false;
    d.inChallengeBody = false;
    d.challengeBodyStart = -1;
    d.limit = limit;
    d.endedEarly = false;
    d.errorBuffer[0] = '\0';
    d.busy = true;
    const CURLcode rc = curl_easy_perform(c);
    d.busy = false;
    d.stream = nullptr;
    curl_easy_setopt(c, CURLOPT_HTTPHEADER, nullptr);
    curl_slist_free_all(headers);

    if (d.pending) {
        std::exception_ptr p = d.pending;
        d.pending = nullptr;
        std::rethrow_exception(p);
    }
    if (d.stoppedAtHead)
        throw EIdHTTPProtocolException(d.status, d.statusLine);
    if (d.endedEarly)
        return;
    if (rc != CURLE_OK) {
        // A proxy that refused to open a tunnel gave an HTTP answer.
        long connectCode = 0;
        curl_easy_getinfo(c, CURLINFO_HTTP_CONNECTCODE, &connectCode);
        if (connectCode >= 300 && connectCode == d.status)
            throw EIdHTTPProtocolException(static_cast<int>(connectCode), d.statusLine);
        std::string msg = curl_easy_strerror(rc);
        if (d.errorBuffer[0] != '\0')
            msg += std::string(": ") + d.errorBuffer;
        // Only what fails before anything is sent is the URL's fault: curl
        // also calls a reply that is no HTTP at all an unsupported protocol
        // (HTTP/0.9), and the next attempt may get a real one.
        if (rc == CURLE_URL_MALFORMAT || (rc == CURLE_UNSUPPORTED_PROTOCOL && !SpokenScheme(url)))
            throw EBadUrl(msg);
        throw Exception(msg);
    }
    long code = 0;
    curl_easy_getinfo(c, CURLINFO_RESPONSE_CODE, &code);
    if (!Impl::Success(code))
        throw EIdHTTPProtocolException(static_cast<int>(code), d.statusLine);
    // curl reads a body with any Transfer-Encoding (identity, or an empty
    // one) up to the close, whatever length was announced: a connection
    // lost on the way would pass for the whole file. A 204 has no body.
    if (code != 204 && d.contentLength >= 0 && d.written < d.contentLength)
        throw Exception("Transferred a partial file: transfer closed with " +
                        std::to_string(d.contentLength - d.written) + " bytes remaining to read");
}

} // namespace vardel
