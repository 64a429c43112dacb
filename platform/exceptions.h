// The failures the program raises in place of the class library's: each carries its message.
#pragma once

#include "platform/com.h"

#include <stdexcept>
#include <string>

class Exception : public std::runtime_error {
public:
    explicit Exception(const std::string& message) : std::runtime_error(message) {}
    std::string Message() const { return what(); }
};

// A file that cannot be opened or created, with the errno behind it when the system gave one,
// so that a failure for want of descriptors can be told from the others.
class EFileError : public Exception {
public:
    explicit EFileError(const std::string& message, int cause = 0) : Exception(message), cause_(cause) {}
    int Cause() const { return cause_; }

private:
    int cause_;
};

// An input that cannot be opened (texts::CannotOpen).
class EFOpenError : public EFileError {
public:
    using EFileError::EFileError;
};

// An output that cannot be created (texts::CannotCreate).
class EFCreateError : public EFileError {
public:
    using EFileError::EFileError;
};

// A failure on the component path, raised when a check's question is answered Yes.
class EOleException : public Exception {
public:
    EOleException(const std::string& message, HRESULT code, std::string source)
        : Exception(message), code_(code), source_(std::move(source)) {}
    HRESULT ErrorCode() const { return code_; }
    const std::string& Source() const { return source_; }

private:
    HRESULT code_;
    std::string source_;
};
