#pragma once

#include <cstdint>
#include <stdexcept>
#include <string>

namespace vardel {

// Base of every error the program raises or catches by class. Carries the
// message shown to the user and logged.
class Exception : public std::exception {
public:
    explicit Exception(std::string message) : message_(std::move(message)) {}
    const char *what() const noexcept override { return message_.c_str(); }
    const std::string &Message() const noexcept { return message_; }

private:
    std::string message_;
};

class EStreamError : public Exception {
    using Exception::Exception;
};
class EFOpenError : public EStreamError {
    using EStreamError::EStreamError;
};
class EFCreateError : public EStreamError {
    using EStreamError::EStreamError;
};
class EReadError : public EStreamError {
    using EStreamError::EStreamError;
};
class EWriteError : public EStreamError {
    using EStreamError::EStreamError;
};
class EInOutError : public Exception {
public:
    EInOutError(std::string message, int errorCode)
        : Exception(std::move(message)), ErrorCode(errorCode) {}
    int ErrorCode;
};

// The silent exception: ends the current work without any message.
class EAbort : public Exception {
public:
    EAbort() : Exception("Operation aborted") {}
};

// An HTTP answer with a final status outside the 200s. The message is the
// status line exactly as the server sent it.
class EIdHTTPProtocolException : public Exception {
public:
    EIdHTTPProtocolException(int errorCode, std::string statusLine)
        : Exception(std::move(statusLine)), ErrorCode(errorCode) {}
    int ErrorCode;
};

// A response body larger than its request wanted. `Bytes` is its announced
// length, or, when `Announced` is false, what had arrived when it was cut.
class EBodyTooLarge : public Exception {
public:
    EBodyTooLarge(int64_t bytes, bool announced)
        : Exception("response body too large: " + std::string(announced ? "" : "at least ") +
                    std::to_string(bytes) + " bytes"),
          Bytes(bytes), Announced(announced) {}
    int64_t Bytes;
    bool Announced;
};

// A request whose URL cannot be formed or used (no host, a scheme that is
// not spoken): asking again would fail alike.
class EBadUrl : public Exception {
    using Exception::Exception;
};

// Throws EAbort.
[[noreturn]] inline void Abort() { throw EAbort(); }

} // namespace vardel
