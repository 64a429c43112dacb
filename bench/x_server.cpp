// Starting Xvfb on a free display, waiting for it to answer, and ending it however the run ends.
#include "x_server.h"

#include "measure.h"

#include <signal.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <fstream>

namespace bench {
namespace {

// The server must not outlive the benchmark, which may end through exit() from deep inside a
// run, past every destructor on the stack.
pid_t gServer = -1;

void EndServer() {
    if (gServer <= 0) return;
    ::kill(gServer, SIGTERM);
    int status = 0;
    while (::waitpid(gServer, &status, 0) < 0 && errno == EINTR) {}
    gServer = -1;
}

bool Taken(int display) {
    const std::string n = std::to_string(display);
    return ::access(("/tmp/.X" + n + "-lock").c_str(), F_OK) == 0 ||
           ::access(("/tmp/.X11-unix/X" + n).c_str(), F_OK) == 0;
}

// Whether the server's socket takes a connection. The server keeps running when this client
// leaves, since it was started with -noreset.
bool Answers(int display) {
    const int fd = ::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) return false;
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const std::string path = "/tmp/.X11-unix/X" + std::to_string(display);
    std::strncpy(address.sun_path, path.c_str(), sizeof address.sun_path - 1);
    const bool connected = ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::close(fd);
    return connected;
}

}  // namespace

TXServer::~TXServer() { Stop(); }

void TXServer::Stop() {
    if (pid_ > 0 && pid_ == gServer) EndServer();
    pid_ = -1;
    display_.clear();
}

bool TXServer::Start(const std::string& logFolder, std::string& whyNot) {
    if (!OnPath("Xvfb")) {
        whyNot = "Xvfb is not installed; Debian has it in the xvfb package";
        return false;
    }
    // Displays from 70 up: clear of the low numbers desktops and xvfb-run take. Another
    // program may take the same free number at the same moment; then its server wins, this
    // one exits, and the next number is tried.
    int tries = 0;
    for (int display = 70; display < 200 && tries < 8; ++display) {
        if (Taken(display)) continue;
        ++tries;
        const std::string name = std::string(":").append(std::to_string(display));
        const std::string log = logFolder + "/xvfb.log";
        const pid_t pid = bench::Start(TSpawn{
            {"Xvfb", name, "-noreset", "-screen", "0", "1280x1024x24", "-nolisten", "tcp"}, "/dev/null", log, {}, {}});
        static const bool ended = std::atexit(EndServer) == 0;
        (void)ended;
        gServer = pid;
        for (int waited = 0; waited < 300; ++waited) {  // 15 s: a loaded machine starts it slowly
            int status = 0;
            if (::waitpid(pid, &status, WNOHANG) == pid) {
                gServer = -1;
                break;
            }
            if (Answers(display)) {
                pid_ = pid;
                display_ = name;
                return true;
            }
            ::usleep(50000);
        }
        if (gServer == pid) {
            // Running but never answering is no clash over a number: another try would only
            // wait as long again.
            EndServer();
            break;
        }
    }
    // The log goes with the scratch folder, so its first line is kept in the reason.
    std::ifstream log(logFolder + "/xvfb.log");
    std::string first;
    std::getline(log, first);
    whyNot = "Xvfb did not come up" + (first.empty() ? std::string() : ": " + first);
    return false;
}

}  // namespace bench
