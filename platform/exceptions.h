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
