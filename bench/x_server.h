// A real X server for WEMBLE's runs to draw on: Xvfb on a display nobody else is using.
#pragma once

#include <sys/types.h>

#include <string>

namespace bench {

class TXServer {
public:
    TXServer() = default;
    TXServer(const TXServer&) = delete;
    TXServer& operator=(const TXServer&) = delete;
    ~TXServer();

    // Starts Xvfb and waits until it takes connections; false, with the reason, when it is not
    // installed or does not come up. Its messages go to a log in `logFolder`.
    bool Start(const std::string& logFolder, std::string& whyNot);
    void Stop();
    // ":N", once started.
    const std::string& Display() const { return display_; }
    pid_t Pid() const { return pid_; }

private:
    pid_t pid_ = -1;
    std::string display_;
};

}  // namespace bench
