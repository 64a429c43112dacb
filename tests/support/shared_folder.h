// A folder another writer can change behind this kernel's back, for one test: a private folder
// (or one the test names) served through a FUSE mount, by bindfs, or by sshfs from an sshd of the
// test's own on 127.0.0.1. It gives the mount, where the program works, the folder behind it,
// where the other writer works, and for sshfs on request a second client's mount of the same
// folder; everything is unmounted, stopped and removed when the object goes.
#pragma once

#include "support/mount_tools.h"
#include "support/temp_folder.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/mount.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/statfs.h>
#include <sys/wait.h>
#include <fcntl.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

enum class TShare { Bindfs, Sshfs };

struct TShareOptions {
    std::string backing;        // the folder to serve; empty: a fresh one of the test's own
    bool secondClient = false;  // sshfs only: the same folder mounted once more, as another machine would
    std::string mountOptions;   // more for the FUSE mount's -o (bindfs's kernel_cache, say)
};

class TSharedFolder {
public:

    explicit TSharedFolder(TShare share, const TShareOptions& options = {}) : share_(share) {
        backing_ = options.backing.empty() ? std::string(temp_ / "served") : options.backing;
        mountPoint_ = temp_ / "mnt";
        ::mkdir(backing_.c_str(), 0755);
        ::mkdir(mountPoint_.c_str(), 0755);
        mountOptions_ = options.mountOptions;
        whyNot_ = Mount(mountPoint_);
        if (whyNot_.empty() && options.secondClient) {
            secondClient_ = temp_ / "other-client";
            ::mkdir(secondClient_.c_str(), 0755);
            whyNot_ = share_ == TShare::Sshfs ? Mount(secondClient_) : "a second client is for sshfs";
        }
    }
    TSharedFolder(const TSharedFolder&) = delete;
    TSharedFolder& operator=(const TSharedFolder&) = delete;
    ~TSharedFolder() {
        for (const std::string& mounted : mounted_)
            if (::umount2(mounted.c_str(), 0) != 0) ::umount2(mounted.c_str(), MNT_DETACH);
        if (sshd_ > 0) {
            ::kill(sshd_, SIGTERM);
            ::waitpid(sshd_, nullptr, 0);
        }
    }

    // Empty when mounted, else what the machine lacks or what failed.
    const std::string& WhyNot() const { return whyNot_; }
    // Where the program works: the mount.
    const std::string& Path() const { return mountPoint_; }
    // The same folder as the server has it, for the writer the mount does not see.
    const std::string& BackingPath() const { return backing_; }
    // The second client's mount of the same folder, when one was asked for.
    const std::string& SecondClientPath() const { return secondClient_; }

    // The FUSE daemon serving the mount (bindfs, or sshfs itself), found by its command line;
    // 0 when none is.
    pid_t ServerProcess() const {
        const std::string daemon = share_ == TShare::Bindfs ? "bindfs" : "sshfs";
        for (const auto& entry : std::filesystem::directory_iterator("/proc")) {
            const std::string name = entry.path().filename().string();
            if (name.find_first_not_of("0123456789") != std::string::npos) continue;
            std::ifstream cmdline(entry.path() / "cmdline", std::ios::binary);
            std::vector<std::string> args;
            for (std::string arg; std::getline(cmdline, arg, '\0');) args.push_back(arg);
            if (args.empty() || std::filesystem::path(args[0]).filename() != daemon) continue;
            for (const std::string& arg : args)
                if (arg == mountPoint_) return static_cast<pid_t>(std::stol(name));
        }
        return 0;
    }

    static const char* Name(TShare share) { return share == TShare::Bindfs ? "Bindfs" : "Sshfs"; }

private:
    static int Run(const std::string& command) { return mount_tools::Run("shared_folder", command); }

    static std::string Quoted(const std::string& path) { return "'" + path + "'"; }

    // A port nobody listens on now; sshd takes it a moment later.
    static int FreePort() {
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe < 0) return -1;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        socklen_t length = sizeof address;
        int port = -1;
        if (::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
            ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length) == 0)
            port = ntohs(address.sin_port);
        ::close(probe);
        return port;
    }

    static bool Listening(int port) {
        const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (probe < 0) return false;
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(static_cast<std::uint16_t>(port));
        address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        const bool open = ::connect(probe, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
        ::close(probe);
        return open;
    }

    std::string ServerLog() const {
        std::ifstream log(temp_ / "sshd.log");
        std::stringstream text;
        text << log.rdbuf();
        return text.str();
    }

    // sshd in the foreground, as our child, with keys and a configuration of its own; it serves
    // SFTP to the key made beside it and to nothing else.
    std::string StartServer(int& port) {
        const std::string hostKey = temp_ / "host_key", userKey = temp_ / "user_key", config = temp_ / "sshd_config";
        if (Run("ssh-keygen -q -t ed25519 -N '' -f " + Quoted(hostKey)) != 0 ||
            Run("ssh-keygen -q -t ed25519 -N '' -f " + Quoted(userKey)) != 0 ||
            Run("cp " + Quoted(userKey + ".pub") + " " + Quoted(temp_ / "authorized_keys")) != 0)
            return "ssh-keygen failed";
        // Where sshd's privilege separation goes; a machine that never ran its service lacks it.
        ::mkdir("/run/sshd", 0755);
        port = FreePort();
        if (port <= 0) return "no free port on 127.0.0.1";
        std::ofstream(config) << "Port " << port << "\nListenAddress 127.0.0.1\nHostKey " << hostKey
                              << "\nAuthorizedKeysFile " << (temp_ / "authorized_keys")
                              << "\nPidFile none\nPermitRootLogin prohibit-password\nPasswordAuthentication no"
                                 "\nKbdInteractiveAuthentication no\nUsePAM no\nStrictModes no"
                                 "\nSubsystem sftp internal-sftp\n";
        posix_spawn_file_actions_t actions;
        posix_spawn_file_actions_init(&actions);
        posix_spawn_file_actions_addopen(&actions, 1, "/dev/null", O_WRONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 2, (temp_ / "sshd.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        std::string program = "/usr/sbin/sshd", foreground = "-D", toLog = "-e", withConfig = "-f";
        char* argv[] = {program.data(), foreground.data(), toLog.data(), withConfig.data(),
                        const_cast<char*>(config.c_str()), nullptr};
        std::string path = "PATH=/usr/sbin:/usr/bin:/sbin:/bin";
        char* envp[] = {path.data(), nullptr};  // the fault shim stays out
        const int spawned = ::posix_spawn(&sshd_, program.c_str(), &actions, nullptr, argv, envp);
        posix_spawn_file_actions_destroy(&actions);
        if (spawned != 0) {
            sshd_ = 0;
            return "sshd could not be started";
        }
        for (int i = 0; i < 1000; ++i) {
            if (Listening(port)) return {};
            if (::waitpid(sshd_, nullptr, WNOHANG) == sshd_) {
                sshd_ = 0;
                return "sshd ended at its start: " + ServerLog();
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
        return "sshd did not listen: " + ServerLog();
    }

    // Mounts the backing folder at `at`; the first sshfs mount starts the server.
    std::string Mount(const std::string& at) {
        if (::geteuid() != 0) return "needs root to mount and to serve";
        if (::access("/dev/fuse", R_OK | W_OK) != 0) return "the machine has no /dev/fuse";
        const std::vector<std::string> tools =
            share_ == TShare::Bindfs ? std::vector<std::string>{"bindfs"}
                                     : std::vector<std::string>{"sshfs", "ssh", "ssh-keygen", "/usr/sbin/sshd"};
        for (const std::string& tool : tools)
            if (!mount_tools::OnPath(tool)) return "the machine has no " + tool;
        std::string command;
        if (share_ == TShare::Bindfs) {
            command = "bindfs " + (mountOptions_.empty() ? "" : "-o " + Quoted(mountOptions_) + " ") + Quoted(backing_) +
                      " " + Quoted(at);
        } else {
            if (port_ == 0)
                if (std::string failed = StartServer(port_); !failed.empty()) return failed;
            // The cache options are sshfs's own defaults: what a user who mounts a share gets.
            command = "sshfs -p " + std::to_string(port_) + " -o IdentityFile=" + Quoted(temp_ / "user_key") +
                      " -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o BatchMode=yes"
                      " -o LogLevel=ERROR" + (mountOptions_.empty() ? "" : " -o " + Quoted(mountOptions_)) +
                      " root@127.0.0.1:" + Quoted(backing_) + " " + Quoted(at);
        }
        if (Run(command) != 0) return "did not mount: " + command;
        mounted_.push_back(at);
        return mount_tools::FuseReady(at) ? "" : "the FUSE mount did not appear";
    }

    TShare share_;
    TempFolder temp_;  // first, so that it goes last, after the mount and the server
    std::string backing_, mountPoint_, secondClient_, mountOptions_, whyNot_;
    pid_t sshd_ = 0;
    int port_ = 0;
    std::vector<std::string> mounted_;  // unmounted in the order they were made
};
