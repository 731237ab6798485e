#pragma once

#include <stdexcept>
#include <string>
#include <utility>

namespace kelmora {

// Errors carry the class name the user sees ("EConvertError - ...") and a
// UTF-8 message that is complete where it is raised, component prefix included.
class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string &message) : std::runtime_error(message) {}
    std::string message() const { return what(); }
    virtual const char *className() const noexcept { return "Exception"; }
};

// The silent abort: never shown to the user.
class EAbort : public Exception {
public:
    using Exception::Exception;
    const char *className() const noexcept override { return "EAbort"; }
};

class EConvertError : public Exception {
public:
    using Exception::Exception;
    const char *className() const noexcept override { return "EConvertError"; }
};

class EInOutError : public Exception {
public:
    using Exception::Exception;
    const char *className() const noexcept override { return "EInOutError"; }
};

class EDatabaseError : public Exception {
public:
    using Exception::Exception;
    const char *className() const noexcept override { return "EDatabaseError"; }
};

// A database error reported by the client library, with its error number and
// SQL state kept for callers (never shown).
class ESQLDatabaseError : public EDatabaseError {
public:
    ESQLDatabaseError(const std::string &message, unsigned errorCode, std::string sqlState)
        : EDatabaseError(message), errorCode_(errorCode), sqlState_(std::move(sqlState)) {}
    const char *className() const noexcept override { return "ESQLDatabaseError"; }
    unsigned errorCode() const noexcept { return errorCode_; }
    const std::string &sqlState() const noexcept { return sqlState_; }

private:
    unsigned errorCode_;
    std::string sqlState_;
};

} // namespace kelmora
