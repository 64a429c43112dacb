// The benchmark: WEMBLE's real per-file path timed beside gzip, pigz and libdeflate-gzip in one run.
//
// Every WEMBLE run is a fresh process (this program started again with --child), so that its
// peak resident memory belongs to that run alone, as each peer's does. The parent alternates
// WEMBLE with the peers over a few rounds, takes medians, checks every output with gzip -t
// after the clock has stopped, and prints ratios: absolute times mean little across machines.
#include "platform/exceptions.h"
#include "shell/dialogs.h"
#include "shell/drop_handle.h"
#include "shell/main_form.h"
#include "shell/component_factory.h"

#include <QApplication>
#include <QCoreApplication>
#include <QList>
#include <QUrl>

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <ctime>
#include <array>
#include <atomic>
#include <cerrno>
#include <cinttypes>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <memory>
#include <optional>
#include <random>
#include <sstream>
#include <string>
#include <vector>

extern char** environ;

namespace fs = std::filesystem;

namespace {

std::int64_t NowNs() {
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

std::int64_t ThreadCpuNs() {
    timespec ts{};
    clock_gettime(CLOCK_THREAD_CPUTIME_ID, &ts);
    return static_cast<std::int64_t>(ts.tv_sec) * 1000000000 + ts.tv_nsec;
}

// Time spent in fsync, and in creating unnamed temporaries, by this process. The jobs call
// ::fsync and ::openat; the definitions below, in the executable itself, take those calls, so
// the cost of making outputs durable can be told apart from the rest of the job.
std::atomic<std::int64_t> gSyncNs{0};
std::atomic<std::int64_t> gSyncCalls{0};
std::atomic<std::int64_t> gTempNs{0};
std::atomic<std::int64_t> gTempCalls{0};

}  // namespace

extern "C" int openat(int folder, const char* path, int flags, ...) {
    using TOpenat = int (*)(int, const char*, int, ...);
    static const TOpenat real = reinterpret_cast<TOpenat>(dlsym(RTLD_NEXT, "openat"));
    mode_t mode = 0;
    const bool temporary = (flags & O_TMPFILE) == O_TMPFILE;
    if ((flags & O_CREAT) || temporary) {
        va_list args;
        va_start(args, flags);
        mode = static_cast<mode_t>(va_arg(args, int));
        va_end(args);
    }
    if (!temporary) return real(folder, path, flags, mode);
    const std::int64_t start = NowNs();
    const int result = real(folder, path, flags, mode);
    gTempNs += NowNs() - start;
    ++gTempCalls;
    return result;
}

extern "C" int fsync(int fd) {
    using TFsync = int (*)(int);
    static const TFsync real = reinterpret_cast<TFsync>(dlsym(RTLD_NEXT, "fsync"));
    const std::int64_t start = NowNs();
    const int result = real(fd);
    gSyncNs += NowNs() - start;
    ++gSyncCalls;
    return result;
}

namespace {

[[noreturn]] void Die(const std::string& message) {
    std::fprintf(stderr, "wemble_bench: %s\n", message.c_str());
    std::exit(1);
}

constexpr int kSkipCode = 77;  // ctest's "skipped": there is no component module to measure
constexpr std::int64_t kMiB = 1024 * 1024;

// ---- Child: one WEMBLE run in a fresh process --------------------------------------------

std::int64_t StatusKb(const char* field) {
    std::ifstream status("/proc/self/status");
    std::string line;
    const std::string key = std::string(field) + ":";
    while (std::getline(status, line))
        if (line.rfind(key, 0) == 0) return std::strtoll(line.c_str() + key.size(), nullptr, 10);
    return -1;
}

// The message boxes answer without blocking; any box at all means the run went wrong.
class TBenchDialogs final : public IDialogs {
public:
    int shown = 0;
    void Warning(QWidget*, const QString& caption, const QString& text) override { Note("warning", caption, text); }
    TQuestionAnswer Ask(const std::string& caption, const std::string& text) override {
        Note("question", QString::fromStdString(caption), QString::fromStdString(text));
        return TQuestionAnswer::Yes;  // Yes raises, so a failed check ends the run visibly
    }
    void Error(const QString& caption, const QString& text) override { Note("error", caption, text); }

private:
    void Note(const char* kind, const QString& caption, const QString& text) {
        ++shown;
        std::fprintf(stderr, "wemble_bench: %s box: %s: %s\n", kind, caption.toLocal8Bit().constData(),
                     text.toLocal8Bit().constData());
    }
};

// The real window with a stopwatch around what the UI thread does per chunk besides the
// chunk's own reading and compressing: the progress setters and the message processing.
// Those are the host's virtual calls, so wrapping them here measures exactly them and nothing
// of the component, and the window underneath is the unchanged TMainForm.
class TBenchForm final : public TMainForm {
public:
    using TMainForm::TMainForm;
    // Reading the thread's CPU clock is a system call, too slow for the timed runs; an
    // untimed profile run turns it on to tell the calls' own work from waiting for a core.
    bool measureCpu = false;
    std::int64_t uiNs = 0;
    std::int64_t cpuNs = 0;
    std::int64_t passes = 0;  // ProcessMessages calls: one per chunk read or written
    std::int64_t timed = 0;   // timed calls, for taking off the stopwatch's own cost
    std::int64_t maxPassNs = 0;

    // The per-chunk calls with no chunk: what the host's share costs when nothing competes
    // for the processor and no data moves.
    void Pump(std::int64_t count) {
        SetReadMax(static_cast<std::int32_t>(count));
        for (std::int64_t i = 0; i < count; ++i) {
            SetReadPosition(static_cast<std::int32_t>(i));
            ProcessMessages();
        }
    }

protected:
    void SetReadPosition(std::int32_t value) override {
        Timed([&] { TMainForm::SetReadPosition(value); });
    }
    void SetWritePosition(std::int32_t value) override {
        Timed([&] { TMainForm::SetWritePosition(value); });
    }
    void ProcessMessages() override {
        const std::int64_t spent = Timed([&] { TMainForm::ProcessMessages(); });
        maxPassNs = std::max(maxPassNs, spent);
        ++passes;
    }

private:
    template <class Call>
    std::int64_t Timed(Call call) {
        const std::int64_t cpuStart = measureCpu ? ThreadCpuNs() : 0;
        const std::int64_t start = NowNs();
        call();
        const std::int64_t spent = NowNs() - start;
        if (measureCpu) cpuNs += ThreadCpuNs() - cpuStart;
        uiNs += spent;
        ++timed;
        return spent;
    }
};

// What one back-to-back pair of clock reads costs, to take off each timed call.
template <class Clock>
std::int64_t StopwatchCostNs(Clock clock, int pairs) {
    std::int64_t total = 0;
    for (int i = 0; i < pairs; ++i) {
        const std::int64_t start = clock();
        total += clock() - start;
    }
    return total / pairs;
}

// The component alone, fed as the job feeds it but with no progress, no messages and no output
// file: what the job and window add is the difference from a real run.
bool RunBareComponent(IDeflater& deflater, const std::string& path, std::uint64_t& bodyBytes) {
    TComInterface<IStream> face;
    if (deflater.QueryInterface(IID_IStream, face.OutVoid()) != S_OK || !face) return false;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0) return false;
    std::array<std::uint8_t, 8000> buffer;
    bool ok = true;
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n < 0 && errno == EINTR) continue;
        if (n < 0) ok = false;
        if (n <= 0) break;
        if (FAILED(face->Write(buffer.data(), static_cast<std::uint32_t>(n), nullptr))) ok = false;
    }
    ::close(fd);
    if (FAILED(face->Commit(STGC_DEFAULT))) ok = false;
    bodyBytes = 0;
    for (;;) {
        std::uint32_t got = 0;
        if (face->Read(buffer.data(), static_cast<std::uint32_t>(buffer.size()), &got) != S_OK) return false;
        bodyBytes += got;
        if (got < buffer.size()) break;
    }
    return ok;
}

int ChildMain(const std::string& kind, const std::string& target, bool profile, char* argv0) {
    // The window needs no screen: it is painted into memory as on a real one.
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM")) qputenv("QT_QPA_PLATFORM", "offscreen");
    int qtArgc = 1;
    char* qtArgv[] = {argv0, nullptr};
    QApplication application(qtArgc, qtArgv);

    TBenchDialogs dialogs;
    TComponentFactory module;
    std::unique_ptr<TBenchForm> form;
    try {
        form = std::make_unique<TBenchForm>(nullptr, module, dialogs);
    } catch (const EOleException& e) {
        std::fprintf(stderr, "wemble_bench: no component: %s\n", e.Message().c_str());
        return e.ErrorCode() == REGDB_E_CLASSNOTREG ? kSkipCode : 2;
    } catch (const Exception& e) {
        std::fprintf(stderr, "wemble_bench: the window could not be built: %s\n", e.Message().c_str());
        return 2;
    }
    if (!form->Deflater) return 2;
    if (kind == "probe") return 0;

    std::vector<std::string> paths;
    if (kind == "drop" || kind == "bare-drop") {
        std::ifstream list(target);
        for (std::string line; std::getline(list, line);)
            if (!line.empty()) paths.push_back(line);
    }

    // The program's window is on screen while it works; painting is part of the cost.
    form->show();
    for (int i = 0; i < 20; ++i) QCoreApplication::processEvents();

    const std::int64_t stopwatch = StopwatchCostNs(NowNs, 200000);
    // The CPU clock's own cost, as that clock sees it, plus the wall clock read inside it.
    const std::int64_t cpuStopwatch = profile ? StopwatchCostNs(ThreadCpuNs, 20000) + 2 * stopwatch : 0;
    form->measureCpu = profile;
    const std::int64_t idleHwm = StatusKb("VmHWM");
    // Resetting the high-water mark to the current size makes the peak this run's alone, not
    // a start-up transient's.
    bool hwmReset = false;
    {
        std::ofstream clear("/proc/self/clear_refs");
        clear << "5";
        clear.flush();
        hwmReset = static_cast<bool>(clear);
    }
    const std::int64_t idleBase = hwmReset ? StatusKb("VmRSS") : idleHwm;

    form->uiNs = form->passes = form->timed = form->maxPassNs = form->cpuNs = 0;
    gSyncNs = 0;
    gSyncCalls = 0;
    gTempNs = 0;
    gTempCalls = 0;
    std::uint64_t bareBody = 0;
    bool ok = true;
    const std::int64_t cpuStart = ThreadCpuNs();
    const std::int64_t start = NowNs();
    if (kind == "file") {
        form->DeflateFile(target);
    } else if (kind == "drop") {
        // The route a real drop takes once its handshake is answered: the posted batch event.
        QList<QUrl> urls;
        urls.reserve(static_cast<qsizetype>(paths.size()));
        for (const std::string& path : paths) urls.push_back(QUrl::fromLocalFile(QString::fromStdString(path)));
        QCoreApplication::postEvent(form.get(), new TDropFilesEvent(std::make_unique<TUrlDropHandle>(std::move(urls))));
        QCoreApplication::sendPostedEvents(form.get(), TDropFilesEvent::EventType());
    } else if (kind == "pump") {
        form->Pump(std::strtoll(target.c_str(), nullptr, 10));
    } else if (kind == "bare") {
        ok = RunBareComponent(*form->Deflater.Get(), target, bareBody);
    } else if (kind == "bare-drop") {
        for (const std::string& path : paths) {
            std::uint64_t body = 0;
            ok = RunBareComponent(*form->Deflater.Get(), path, body) && ok;
            bareBody += body;
        }
    } else {
        std::fprintf(stderr, "wemble_bench: unknown child kind %s\n", kind.c_str());
        return 2;
    }
    const std::int64_t wall = NowNs() - start;
    const std::int64_t cpu = ThreadCpuNs() - cpuStart;
    const std::int64_t peak = StatusKb("VmHWM");

    // The two parts of a pass, apart: Qt's event processing with nothing to do, and one paint
    // of the whole window, which the display's once-a-frame update costs.
    std::int64_t eventsNs = 0, paintNs = 0;
    if (kind == "pump") {
        constexpr int kEvents = 100000, kPaints = 500;
        std::int64_t t = NowNs();
        for (int i = 0; i < kEvents; ++i) QCoreApplication::processEvents();
        eventsNs = (NowNs() - t) / kEvents;
        t = NowNs();
        for (int i = 0; i < kPaints; ++i) form->repaint();
        paintNs = (NowNs() - t) / kPaints;
    }

    const std::int64_t uiNet = std::max<std::int64_t>(0, form->uiNs - form->timed * stopwatch);
    const std::int64_t cpuNet = std::max<std::int64_t>(0, form->cpuNs - form->timed * cpuStopwatch);
    std::printf("WEMBLE_RESULT wall_ns=%" PRId64 " ui_cpu_ns=%" PRId64 " idle_rss_kb=%" PRId64 " peak_kb=%" PRId64
                " hwm_reset=%d ui_ns=%" PRId64 " passes=%" PRId64 " max_pass_ns=%" PRId64 " stopwatch_ns=%" PRId64
                " pass_cpu_ns=%" PRId64 " sync_ns=%" PRId64 " sync_calls=%" PRId64 " temp_ns=%" PRId64
                " temp_calls=%" PRId64 " boxes=%d bare_body=%" PRIu64 " events_ns=%" PRId64 " paint_ns=%" PRId64
                " ok=%d\n",
                wall, cpu, idleBase, peak, hwmReset ? 1 : 0, uiNet, form->passes, form->maxPassNs, stopwatch, cpuNet,
                gSyncNs.load(), gSyncCalls.load(), gTempNs.load(), gTempCalls.load(), dialogs.shown, bareBody, eventsNs,
                paintNs, ok ? 1 : 0);
    std::fflush(stdout);
    return ok && dialogs.shown == 0 ? 0 : 3;
}

// ---- Parent: processes, files, numbers ----------------------------------------------------

struct TProcessResult {
    int status = -1;  // exit code, or -1 when it did not exit normally
    std::int64_t wallNs = 0;
    std::int64_t maxRssKb = 0;
};

// Runs argv with stdout into `stdoutPath` ("" keeps ours), timing it from spawn to reaped.
TProcessResult Run(const std::vector<std::string>& args, const std::string& stdoutPath = "") {
    std::vector<char*> argv;
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    if (!stdoutPath.empty())
        posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, stdoutPath.c_str(), O_WRONLY | O_CREAT | O_TRUNC,
                                         0644);
    TProcessResult result;
    pid_t pid = 0;
    const std::int64_t start = NowNs();
    const int failed = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (failed != 0) Die("cannot start " + args[0] + ": " + std::strerror(failed));
    int status = 0;
    rusage usage{};
    while (wait4(pid, &status, 0, &usage) < 0)
        if (errno != EINTR) Die("wait4 failed");
    result.wallNs = NowNs() - start;
    result.maxRssKb = usage.ru_maxrss;
    result.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    return result;
}

bool OnPath(const std::string& tool) {
    const char* path = std::getenv("PATH");
    std::stringstream dirs(path ? path : "/usr/bin:/bin");
    for (std::string dir; std::getline(dirs, dir, ':');)
        if (!dir.empty() && ::access((dir + "/" + tool).c_str(), X_OK) == 0) return true;
    return false;
}

// fsync of a file and of its folder, as the job's publishing does; returns the time taken.
std::int64_t SyncLikeWemble(const std::vector<std::string>& files) {
    const std::int64_t start = NowNs();
    std::vector<std::string> folders;
    for (const std::string& file : files) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) Die("cannot open " + file + " to sync it");
        fsync(fd);
        ::close(fd);
        // The jobs sync the folder once per file, so the peer's folder is synced as often.
        const int dir = ::open(fs::path(file).parent_path().c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (dir >= 0) {
            fsync(dir);
            ::close(dir);
        }
    }
    return NowNs() - start;
}

// The DEFLATE body's length: the file less its gzip header and trailer. Headers differ (gzip
// stores the name, WEMBLE does not), so sizes are compared on what the compressors made.
std::uint64_t BodyBytes(const std::string& file) {
    std::ifstream in(file, std::ios::binary);
    std::vector<unsigned char> head(4096);
    in.read(reinterpret_cast<char*>(head.data()), static_cast<std::streamsize>(head.size()));
    const std::size_t got = static_cast<std::size_t>(in.gcount());
    const std::uint64_t total = fs::file_size(file);
    if (got < 18 || head[0] != 0x1f || head[1] != 0x8b) Die(file + " is no gzip file");
    const unsigned flags = head[3];
    std::size_t at = 10;
    if (flags & 4) at += 2 + (head[10] | (head[11] << 8));
    for (unsigned bit : {8u, 16u})
        if (flags & bit) {
            while (at < got && head[at] != 0) ++at;
            ++at;
        }
    if (flags & 2) at += 2;
    if (at + 8 > total) Die(file + " has a header longer than itself");
    return total - at - 8;
}

// gzip -t over many files in as few processes as the argument space allows.
bool GzipTest(const std::vector<std::string>& files) {
    constexpr std::size_t kPerProcess = 2000;
    for (std::size_t i = 0; i < files.size(); i += kPerProcess) {
        std::vector<std::string> args{"gzip", "-t", "--"};
        for (std::size_t j = i; j < std::min(files.size(), i + kPerProcess); ++j) args.push_back(files[j]);
        if (Run(args).status != 0) return false;
    }
    return true;
}

std::int64_t Median(std::vector<std::int64_t> values) {
    if (values.empty()) return 0;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

double MedianD(std::vector<double> values) {
    if (values.empty()) return NAN;
    std::sort(values.begin(), values.end());
    const std::size_t n = values.size();
    return n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
}

std::map<std::string, std::int64_t> ParseResult(const std::string& file) {
    std::ifstream in(file);
    std::map<std::string, std::int64_t> values;
    for (std::string line; std::getline(in, line);) {
        if (line.rfind("WEMBLE_RESULT ", 0) != 0) continue;
        std::stringstream words(line.substr(14));
        for (std::string word; words >> word;) {
            const auto eq = word.find('=');
            if (eq != std::string::npos) values[word.substr(0, eq)] = std::strtoll(word.c_str() + eq + 1, nullptr, 10);
        }
    }
    return values;
}

// ---- Workloads ----------------------------------------------------------------------------

struct TWorkload {
    std::string name;
    std::string title;
    std::vector<std::string> files;  // one for a single-file workload, many for a drop
    bool drop = false;
    bool memoryOnly = false;  // the 2 GiB case: WEMBLE alone, once, for its peak memory
    std::uint64_t inputBytes = 0;
};

// One contender's numbers over the rounds.
struct TSamples {
    std::vector<std::int64_t> wallNs, syncNs;     // syncNs: time of the syncs in or after the run
    std::vector<std::int64_t> fairNs;             // a peer's time with WEMBLE's durability
    std::vector<std::int64_t> tempNs, syncCalls;  // WEMBLE: creating the unnamed temporaries; fsync calls
    std::vector<std::int64_t> peakAboveIdleKb, maxRssKb;
    std::vector<double> uiUsPerChunk;
    std::vector<std::int64_t> threadCpuNs;  // the UI thread's CPU time over the whole run
    double profileCpuUsPerChunk = NAN;      // CPU time in the per-chunk calls, profile run
    std::vector<std::int64_t> passes, maxPassNs;
    std::uint64_t bodyBytes = 0;
    bool ran = false;
    bool valid = true;
};

struct TOptions {
    bool smoke = false;
    int rounds = 3;
    bool big = true;
    std::string data = WEMBLE_BENCH_DATA_DIR;
    std::string scratch;
    std::vector<std::string> only;
};

void CopyFile(const std::string& from, const std::string& to) {
    fs::create_directories(fs::path(to).parent_path());
    fs::copy_file(from, to, fs::copy_options::overwrite_existing);
}

// Reads a file once, so every contender finds it in the page cache, the first one included.
void Warm(const std::vector<std::string>& files) {
    std::vector<char> buffer(1 << 20);
    for (const std::string& file : files) {
        const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd < 0) Die("cannot read " + file);
        while (::read(fd, buffer.data(), buffer.size()) > 0) {}
        ::close(fd);
    }
}

void WriteRandom(const std::string& file, std::int64_t bytes, std::uint64_t seed, bool fromUrandom) {
    std::ofstream out(file, std::ios::binary);
    std::vector<char> buffer(1 << 20);
    std::ifstream urandom;
    if (fromUrandom) urandom.open("/dev/urandom", std::ios::binary);
    std::mt19937_64 random(seed);
    for (std::int64_t left = bytes; left > 0;) {
        const std::int64_t n = std::min<std::int64_t>(left, static_cast<std::int64_t>(buffer.size()));
        if (fromUrandom) {
            urandom.read(buffer.data(), n);
        } else {
            for (std::int64_t i = 0; i + 8 <= n; i += 8) {
                const std::uint64_t r = random();
                std::memcpy(buffer.data() + i, &r, 8);
            }
        }
        out.write(buffer.data(), n);
        left -= n;
    }
    if (!out) Die("cannot write " + file);
}

// Text with the statistics of source code, for the smoke run, which must not need the kernel
// source: words of a small vocabulary, Zipf-like, in lines of varying length.
void WriteText(const std::string& file, std::int64_t bytes, std::uint64_t seed) {
    static const char* const kWords[] = {
        "static", "int",      "return", "struct", "if",       "else",    "for",  "while",     "const",
        "void",   "unsigned", "long",   "char",   "#include", "#define", "NULL", "size_t",    "err",
        "dev",    "buffer",   "count",  "index",  "=",        "==",      "{",    "}",         "(",
        ")",      ";",        "->",     "*",      "&",        "0",       "1",    "goto out;", "/* fall through */",
        "break;"};
    std::mt19937_64 random(seed);
    std::ofstream out(file, std::ios::binary);
    std::string line;
    std::int64_t written = 0;
    const std::size_t vocabulary = std::size(kWords);
    while (written < bytes) {
        line.assign(static_cast<std::size_t>(random() % 4) * 4, ' ');
        const int words = 1 + static_cast<int>(random() % 10);
        for (int w = 0; w < words; ++w) {
            const double u = static_cast<double>(random() % 1000000) / 1000000.0;
            const std::size_t pick = static_cast<std::size_t>(std::pow(u, 2.5) * static_cast<double>(vocabulary));
            line += kWords[std::min(pick, vocabulary - 1)];
            line += ' ';
            if (random() % 7 == 0) line += "var" + std::to_string(random() % 500) + ' ';
        }
        line += '\n';
        const std::int64_t n = std::min<std::int64_t>(static_cast<std::int64_t>(line.size()), bytes - written);
        out.write(line.data(), n);
        written += n;
    }
}

// Every regular file under `folder` but make-workloads' completion mark; the kernel's own dot
// files (.gitignore and the like) are part of the workload.
std::vector<std::string> ListFiles(const std::string& folder) {
    std::vector<std::string> files;
    const fs::path mark = fs::path(folder) / ".complete";
    for (const auto& entry : fs::recursive_directory_iterator(folder))
        if (entry.is_regular_file() && entry.path() != mark) files.push_back(entry.path().string());
    std::sort(files.begin(), files.end());
    return files;
}

std::vector<TWorkload> PrepareWorkloads(const TOptions& options) {
    std::vector<TWorkload> workloads;
    const std::string& s = options.scratch;
    if (options.smoke) {
        WriteText(s + "/text.bin", 4 * kMiB, 1);
        WriteRandom(s + "/code.bin", 1 * kMiB, 2, false);
        fs::create_directories(s + "/small");
        for (int i = 0; i < 100; ++i)
            WriteText(s + "/small/f" + std::to_string(i) + ".c", 200 + (i * 797) % 40000,
                      100 + static_cast<std::uint64_t>(i));
    } else {
        for (const char* name : {"text.bin", "code.bin"}) {
            const std::string from = options.data + "/" + name;
            if (!fs::exists(from)) Die(from + " is missing; run bench/make-workloads first");
            CopyFile(from, s + "/" + name);
        }
        const std::string small = options.data + "/small";
        if (!fs::exists(small + "/.complete")) Die(small + " is missing; run bench/make-workloads first");
        for (const std::string& file : ListFiles(small)) CopyFile(file, s + "/small/" + file.substr(small.size() + 1));
    }
    workloads.push_back({"text",
                         options.smoke ? "text (4 MiB made-up)" : "text (256 MiB kernel tar)",
                         {s + "/text.bin"},
                         false,
                         false,
                         0});
    workloads.push_back(
        {"code", options.smoke ? "binary (1 MiB random)" : "code (64 MiB .so)", {s + "/code.bin"}, false, false, 0});
    TWorkload small{"small", "", ListFiles(s + "/small"), true, false, 0};
    small.title = std::to_string(small.files.size()) + " small files";
    workloads.push_back(small);
    if (options.big)
        workloads.push_back({"big",
                             options.smoke ? "memory (32 MiB random)" : "memory (2 GiB random)",
                             {s + "/big.bin"},
                             false,
                             true,
                             0});
    if (!options.only.empty())
        std::erase_if(workloads, [&](const TWorkload& w) {
            return std::find(options.only.begin(), options.only.end(), w.name) == options.only.end();
        });
    for (TWorkload& w : workloads)
        for (const std::string& f : w.files)
            if (fs::exists(f)) w.inputBytes += fs::file_size(f);
    return workloads;
}

// ---- The contenders -----------------------------------------------------------------------

struct TPeer {
    std::string key;  // column name
    std::string tool;
    std::vector<std::string> flags;
};

class TBench {
public:
    TBench(TOptions options, std::string self) : options_(std::move(options)), self_(std::move(self)) {}
    int Main();

private:
    void RunWorkload(TWorkload& workload);
    void RunWemble(const TWorkload& workload, const std::string& kind, TSamples& samples, bool profile = false);
    void RunPump();
    void RunPeer(const TWorkload& workload, const TPeer& peer, TSamples& samples);
    std::vector<std::string> Outputs(const TWorkload& workload) const;
    void RemoveOutputs(const TWorkload& workload) const;
    void Report();

    TOptions options_;
    std::string self_;
    std::vector<TPeer> peers_;
    std::vector<TWorkload> workloads_;
    std::map<std::string, std::map<std::string, TSamples>> samples_;  // workload, contender
    bool failed_ = false;
    double pumpWallUs_ = NAN, pumpCpuUs_ = NAN;  // per pass with no data and no workers
    double eventsUs_ = NAN, paintUs_ = NAN;      // processEvents alone; one repaint of the window
};

std::vector<std::string> TBench::Outputs(const TWorkload& workload) const {
    std::vector<std::string> outputs;
    for (const std::string& f : workload.files) outputs.push_back(f + ".gz");
    return outputs;
}

void TBench::RemoveOutputs(const TWorkload& workload) const {
    for (const std::string& out : Outputs(workload)) ::unlink(out.c_str());
}

void TBench::RunWemble(const TWorkload& workload, const std::string& kind, TSamples& samples, bool profile) {
    RemoveOutputs(workload);
    const std::string resultFile = options_.scratch + "/child.out";
    std::string target = workload.files.front();
    if (workload.drop) {
        target = options_.scratch + "/drop.list";
        std::ofstream list(target);
        for (const std::string& f : workload.files) list << f << '\n';
    }
    std::vector<std::string> args{self_, "--child", kind, target};
    if (profile) args.push_back("--profile");
    const TProcessResult process = Run(args, resultFile);
    auto values = ParseResult(resultFile);
    samples.ran = true;
    if (process.status != 0 || values.empty()) {
        std::fprintf(stderr, "wemble_bench: WEMBLE %s run on %s failed (status %d)\n", kind.c_str(),
                     workload.name.c_str(), process.status);
        samples.valid = false;
        failed_ = true;
        return;
    }
    const std::int64_t passes = std::max<std::int64_t>(1, values["passes"]);
    if (profile) {
        samples.profileCpuUsPerChunk =
            static_cast<double>(values["pass_cpu_ns"]) / 1000.0 / static_cast<double>(passes);
        RemoveOutputs(workload);
        return;
    }
    samples.wallNs.push_back(values["wall_ns"]);
    samples.syncNs.push_back(values["sync_ns"]);
    samples.tempNs.push_back(values["temp_ns"]);
    samples.syncCalls.push_back(values["sync_calls"]);
    std::fprintf(stderr, "wemble_bench:   %-20s %9.3f s (%.3f s of it in fsync)\n",
                 kind == "file" || kind == "drop" ? "WEMBLE" : "component alone",
                 static_cast<double>(values["wall_ns"]) / 1e9, static_cast<double>(values["sync_ns"]) / 1e9);
    samples.peakAboveIdleKb.push_back(values["peak_kb"] - values["idle_rss_kb"]);
    samples.maxRssKb.push_back(values["peak_kb"]);
    samples.passes.push_back(values["passes"]);
    samples.maxPassNs.push_back(values["max_pass_ns"]);
    samples.uiUsPerChunk.push_back(static_cast<double>(values["ui_ns"]) / 1000.0 / static_cast<double>(passes));
    samples.threadCpuNs.push_back(values["ui_cpu_ns"]);
    if (kind.rfind("bare", 0) == 0) {
        samples.bodyBytes = static_cast<std::uint64_t>(values["bare_body"]);
        return;
    }
    // After the clock: every output must be a whole, valid gzip file.
    const std::vector<std::string> outputs = Outputs(workload);
    bool whole = true;
    for (const std::string& out : outputs) whole = whole && fs::exists(out);
    if (!whole || !GzipTest(outputs)) {
        std::fprintf(stderr, "wemble_bench: WEMBLE's output for %s fails gzip -t\n", workload.name.c_str());
        samples.valid = false;
        failed_ = true;
    } else {
        std::uint64_t body = 0;
        for (const std::string& out : outputs) body += BodyBytes(out);
        samples.bodyBytes = body;
    }
    RemoveOutputs(workload);
}

void TBench::RunPeer(const TWorkload& workload, const TPeer& peer, TSamples& samples) {
    samples.ran = true;
    const std::vector<std::string> outputs = Outputs(workload);
    // One run of the peer, its outputs checked and measured after the clock, then removed.
    auto once = [&](bool synchronous) -> std::optional<TProcessResult> {
        RemoveOutputs(workload);
        std::vector<std::string> args{peer.tool};
        args.insert(args.end(), peer.flags.begin(), peer.flags.end());
        if (synchronous) args.push_back("--synchronous");
        TProcessResult process;
        if (workload.drop) {
            // One process over all the files, writing each X.gz beside its X.
            args.insert(args.end(), {"-k", "--"});
            args.insert(args.end(), workload.files.begin(), workload.files.end());
            process = Run(args);
        } else {
            args.insert(args.end(), {"-k", "-c", workload.files.front()});
            process = Run(args, workload.files.front() + ".gz");
        }
        std::optional<TProcessResult> result;
        if (process.status != 0) {
            std::fprintf(stderr, "wemble_bench: %s on %s failed (status %d)\n", peer.key.c_str(), workload.name.c_str(),
                         process.status);
        } else {
            result = process;
            // The same durability WEMBLE gives, timed apart: the run plus this is the fair time.
            if (!workload.drop)
                result->wallNs += SyncLikeWemble(outputs), samples.syncNs.push_back(result->wallNs - process.wallNs);
            if (!GzipTest(outputs)) {
                std::fprintf(stderr, "wemble_bench: %s's output for %s fails gzip -t\n", peer.key.c_str(),
                             workload.name.c_str());
                result.reset();
            } else {
                std::uint64_t body = 0;
                for (const std::string& out : outputs) body += BodyBytes(out);
                samples.bodyBytes = body;
            }
        }
        RemoveOutputs(workload);
        if (!result) {
            samples.valid = false;
            failed_ = true;
        }
        return result;
    };
    const auto plain = once(false);
    if (!plain) return;
    samples.wallNs.push_back(plain->wallNs - (workload.drop ? 0 : samples.syncNs.back()));
    samples.maxRssKb.push_back(plain->maxRssKb);
    if (!workload.drop) {
        samples.fairNs.push_back(plain->wallNs);
    } else {
        // Many files: gzip's own synced mode (each output and its folder as it goes) is the
        // like-for-like run, so the peer's syncs meet the disk as WEMBLE's do, interleaved.
        const auto synced = once(true);
        if (!synced) return;
        samples.fairNs.push_back(synced->wallNs);
    }
    std::fprintf(stderr, "wemble_bench:   %-20s %9.3f s (%.3f s with the syncs)\n", peer.key.c_str(),
                 static_cast<double>(samples.wallNs.back()) / 1e9, static_cast<double>(samples.fairNs.back()) / 1e9);
}

void TBench::RunWorkload(TWorkload& workload) {
    std::fprintf(stderr, "wemble_bench: %s ...\n", workload.title.c_str());
    auto& samples = samples_[workload.name];
    if (workload.memoryOnly) {
        const std::string& file = workload.files.front();
        const std::int64_t bytes = options_.smoke ? 32 * kMiB : 2048 * kMiB;
        WriteRandom(file, bytes, 3, true);
        workload.inputBytes = static_cast<std::uint64_t>(bytes);
        RunWemble(workload, "file", samples["wemble"]);
        ::unlink(file.c_str());
        return;
    }
    Warm(workload.files);
    for (int round = 0; round < options_.rounds; ++round) {
        // The order turns each round, so no contender always comes first or after the same one.
        std::vector<std::string> order{"wemble"};
        order.push_back("bare");
        for (const TPeer& peer : peers_)
            if (!workload.drop || peer.key == "gzip -6") order.push_back(peer.key);
        std::rotate(order.begin(), order.begin() + (round % static_cast<int>(order.size())), order.end());
        for (const std::string& who : order) {
            if (who == "wemble")
                RunWemble(workload, workload.drop ? "drop" : "file", samples[who]);
            else if (who == "bare")
                RunWemble(workload, workload.drop ? "bare-drop" : "bare", samples[who]);
            else
                for (const TPeer& peer : peers_)
                    if (peer.key == who) RunPeer(workload, peer, samples[who]);
        }
    }
    RunWemble(workload, workload.drop ? "drop" : "file", samples["wemble"], true);
}

void TBench::RunPump() {
    const std::string resultFile = options_.scratch + "/child.out";
    const std::int64_t count = options_.smoke ? 20000 : 200000;
    for (const bool profile : {false, true}) {
        std::vector<std::string> args{self_, "--child", "pump", std::to_string(count)};
        if (profile) args.push_back("--profile");
        if (Run(args, resultFile).status != 0) Die("the idle message pump run failed");
        auto values = ParseResult(resultFile);
        (profile ? pumpCpuUs_ : pumpWallUs_) =
            static_cast<double>(values[profile ? "pass_cpu_ns" : "ui_ns"]) / 1000.0 / static_cast<double>(count);
        if (!profile) {
            eventsUs_ = static_cast<double>(values["events_ns"]) / 1000.0;
            paintUs_ = static_cast<double>(values["paint_ns"]) / 1000.0;
        }
    }
}

std::string Fixed(double value, int decimals) {
    if (std::isnan(value)) return "-";
    char text[32];
    std::snprintf(text, sizeof text, "%.*f", decimals, value);
    return text;
}

std::string LoadAverage() {
    std::ifstream in("/proc/loadavg");
    std::string one, five;
    in >> one >> five;
    return one + " / " + five;
}

// The machine the numbers belong to: first line of the report.
std::string MachineLine() {
    auto field = [](const char* file, const std::string& key) {
        std::ifstream in(file);
        for (std::string line; std::getline(in, line);)
            if (line.rfind(key, 0) == 0) {
                std::string value = line.substr(line.find_first_of(":=") + 1);
                value.erase(0, value.find_first_not_of(" \t\""));
                while (!value.empty() && (value.back() == '"' || value.back() == ' ')) value.pop_back();
                return value;
            }
        return std::string("unknown");
    };
    char date[64] = "";
    const std::time_t now = std::time(nullptr);
    std::strftime(date, sizeof date, "%Y-%m-%d %H:%M UTC", std::gmtime(&now));
    return std::to_string(sysconf(_SC_NPROCESSORS_ONLN)) + " processors (" + field("/proc/cpuinfo", "model name") +
           "), " + std::to_string(sysconf(_SC_PHYS_PAGES) * sysconf(_SC_PAGESIZE) / (1024 * kMiB)) + " GiB, " +
           field("/etc/os-release", "PRETTY_NAME") + ", " + date + ", load average " + LoadAverage() +
           " (other work on the machine moves the timings)";
}

void TBench::Report() {
    const double ns = 1e9;
    std::printf("\nMachine: %s\n", MachineLine().c_str());
    auto fair = [](const TSamples& s) { return Median(s.fairNs); };

    std::printf("\n");
    std::printf(
        "| workload | WEMBLE s | MB/s | vs gzip -6 | vs pigz -6 -p 2 | vs libdeflate-gzip -6 | size / gzip -6 | peak "
        "RSS above idle | UI µs/chunk CPU (wall) |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    struct TGoal {
        std::string text;
        bool pass;
    };
    std::vector<TGoal> goals;
    bool uiAllPass = true;
    std::string uiWorst;
    double uiWorstValue = 0;

    for (const TWorkload& w : workloads_) {
        auto& byWho = samples_[w.name];
        const TSamples& wemble = byWho["wemble"];
        if (!wemble.ran || wemble.wallNs.empty()) {
            std::printf("| %s | failed | | | | | | | |\n", w.title.c_str());
            continue;
        }
        const double wembleS = static_cast<double>(Median(wemble.wallNs)) / ns;
        const double mbps = static_cast<double>(w.inputBytes) / kMiB / wembleS;
        // Like for like: the peers get syncs only when WEMBLE's runs made them (the jobs sync an
        // output only when its source is to be deleted). `other` gives the ratio the other way.
        const bool synced = !wemble.syncCalls.empty() && Median(wemble.syncCalls) > 0;
        auto ratio = [&](const std::string& key, bool other = false) -> double {
            auto it = byWho.find(key);
            if (it == byWho.end() || it->second.wallNs.empty()) return NAN;
            const std::int64_t peer = synced != other ? fair(it->second) : Median(it->second.wallNs);
            return static_cast<double>(peer) / ns / wembleS;
        };
        double sizeRatio = NAN;
        auto gz = byWho.find("gzip -6");
        if (gz != byWho.end() && gz->second.bodyBytes > 0)
            sizeRatio = static_cast<double>(wemble.bodyBytes) / static_cast<double>(gz->second.bodyBytes);
        const double rssMiB = static_cast<double>(Median(wemble.peakAboveIdleKb)) / 1024.0;
        const double uiWall = MedianD(wemble.uiUsPerChunk);
        const double ui = wemble.profileCpuUsPerChunk;
        std::printf("| %s | %s | %s | %s | %s | %s | %s | %s MiB | %s (%s) |\n", w.title.c_str(),
                    Fixed(wembleS, 3).c_str(), Fixed(mbps, 1).c_str(), Fixed(ratio("gzip -6"), 2).c_str(),
                    Fixed(ratio("pigz -6 -p 2"), 2).c_str(), Fixed(ratio("libdeflate-gzip -6"), 2).c_str(),
                    Fixed(sizeRatio, 4).c_str(), Fixed(rssMiB, 1).c_str(), Fixed(ui, 2).c_str(),
                    Fixed(uiWall, 2).c_str());

        if (!std::isnan(ui)) {
            if (ui > 3.0) uiAllPass = false;
            if (ui >= uiWorstValue) {
                uiWorstValue = ui;
                uiWorst = w.name;
            }
        }
        if (w.name == "text" || w.name == "code") {
            goals.push_back({w.name + ": size <= 1.003 x gzip -6: " + Fixed(sizeRatio, 4), sizeRatio <= 1.003});
            const double vsPigz = ratio("pigz -6 -p 2");
            goals.push_back({w.name + ": speed >= 1.3 x pigz -6 -p 2: " + Fixed(vsPigz, 2) + " (" +
                                 Fixed(ratio("pigz -6 -p 2", true), 2) + " against pigz " +
                                 (synced ? "without" : "with") + " an fsync of its output)",
                             vsPigz >= 1.3});
        } else if (w.name == "small") {
            const double vsGzip = ratio("gzip -6");
            goals.push_back({"small files: speed >= 1.0 x one gzip -k -6 process: " + Fixed(vsGzip, 2) +
                                 (synced ? " against gzip --synchronous (" : " (") + Fixed(ratio("gzip -6", true), 2) +
                                 (synced ? " against plain gzip)" : " against gzip --synchronous)"),
                             vsGzip >= 1.0});
        } else if (w.name == "big") {
            goals.push_back({"2 GiB: peak RSS <= 64 MiB above idle: " + Fixed(rssMiB, 1) + " MiB", rssMiB <= 64.0});
        }
    }
    goals.push_back(
        {"UI work (CPU) per chunk <= 3 us average (worst: " + uiWorst + ", " + Fixed(uiWorstValue, 2) + " us)",
         uiAllPass && !uiWorst.empty()});

    // The details behind the ratios: where WEMBLE's time goes, and the peers without the syncs.
    std::printf(
        "\nDetails (medians; peers' times without / with syncs: an fsync of the output and its folder after a single "
        "file, gzip --synchronous for many;\n"
        "the ratios above give the peers syncs only when WEMBLE made them, which the jobs do when the source is to be "
        "deleted):\n\n");
    std::printf(
        "| workload | WEMBLE s | of it in fsync s | component alone s | job+window per chunk µs | job+window CPU per "
        "chunk µs | UI passes | longest pass ms | gzip -6 s | pigz s | libdeflate s | WEMBLE peak RSS MiB | peers' "
        "peak RSS MiB |\n");
    std::printf("|---|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
    for (const TWorkload& w : workloads_) {
        auto& byWho = samples_[w.name];
        const TSamples& wemble = byWho["wemble"];
        if (wemble.wallNs.empty()) continue;
        const double wembleS = static_cast<double>(Median(wemble.wallNs)) / ns;
        const double syncS = static_cast<double>(Median(wemble.syncNs)) / ns;
        double bareS = NAN, perChunk = NAN, cpuPerChunk = NAN;
        auto bare = byWho.find("bare");
        const double passes = static_cast<double>(Median(wemble.passes));
        if (bare != byWho.end() && !bare->second.wallNs.empty()) {
            bareS = static_cast<double>(Median(bare->second.wallNs)) / ns;
            if (passes > 0) {
                perChunk = (wembleS - syncS - bareS) * 1e6 / passes;
                cpuPerChunk =
                    static_cast<double>(Median(wemble.threadCpuNs) - Median(bare->second.threadCpuNs)) / 1e3 / passes;
            }
        }
        auto peerTimes = [&](const std::string& key) -> std::string {
            auto it = byWho.find(key);
            if (it == byWho.end() || it->second.wallNs.empty()) return "-";
            return Fixed(static_cast<double>(Median(it->second.wallNs)) / ns, 3) + " / " +
                   Fixed(static_cast<double>(fair(it->second)) / ns, 3);
        };
        std::string peerRss;
        for (const TPeer& p : peers_) {
            auto it = byWho.find(p.key);
            if (it == byWho.end() || it->second.maxRssKb.empty()) continue;
            if (!peerRss.empty()) peerRss += ", ";
            peerRss += p.tool + " " + Fixed(static_cast<double>(Median(it->second.maxRssKb)) / 1024.0, 1);
        }
        std::printf("| %s | %s | %s | %s | %s | %s | %.0f | %s | %s | %s | %s | %s | %s |\n", w.name.c_str(),
                    Fixed(wembleS, 3).c_str(), Fixed(syncS, 3).c_str(), Fixed(bareS, 3).c_str(),
                    Fixed(perChunk, 2).c_str(), Fixed(cpuPerChunk, 2).c_str(), passes,
                    Fixed(static_cast<double>(Median(wemble.maxPassNs)) / 1e6, 2).c_str(), peerTimes("gzip -6").c_str(),
                    peerTimes("pigz -6 -p 2").c_str(), peerTimes("libdeflate-gzip -6").c_str(),
                    Fixed(static_cast<double>(Median(wemble.maxRssKb)) / 1024.0, 1).c_str(),
                    peerRss.empty() ? "-" : peerRss.c_str());
    }

    std::printf(
        "\nThe per-chunk calls (progress setter + ProcessMessages) with no data and no workers: %s us wall, %s us CPU "
        "per pass;\n"
        "of it QCoreApplication::processEvents() with nothing to do: %s us a call; one repaint of the window (once a "
        "frame): %s us.\n",
        Fixed(pumpWallUs_, 2).c_str(), Fixed(pumpCpuUs_, 2).c_str(), Fixed(eventsUs_, 2).c_str(),
        Fixed(paintUs_, 1).c_str());
    for (const TWorkload& w : workloads_) {
        if (!w.drop) continue;
        auto& byWho = samples_[w.name];
        const TSamples& wemble = byWho["wemble"];
        auto bare = byWho.find("bare");
        if (wemble.wallNs.empty() || bare == byWho.end() || bare->second.wallNs.empty()) continue;
        const double files = static_cast<double>(w.files.size());
        const double perFile = static_cast<double>(Median(wemble.wallNs)) / 1e6 / files;
        const double sync = static_cast<double>(Median(wemble.syncNs)) / 1e6 / files;
        const double component = static_cast<double>(Median(bare->second.wallNs)) / 1e6 / files;
        const double ui = MedianD(wemble.uiUsPerChunk) * static_cast<double>(Median(wemble.passes)) / 1e3 / files;
        const double temp = static_cast<double>(Median(wemble.tempNs)) / 1e6 / files;
        std::printf(
            "%s: %s ms a file: %s fsync calls (file and folder) %s ms, creating the O_TMPFILE output %s ms, "
            "progress + ProcessMessages %s ms, component alone %s ms, the rest of the job %s ms.\n",
            w.title.c_str(), Fixed(perFile, 3).c_str(),
            Fixed(static_cast<double>(Median(wemble.syncCalls)) / files, 1).c_str(), Fixed(sync, 3).c_str(),
            Fixed(temp, 3).c_str(), Fixed(ui, 3).c_str(), Fixed(component, 3).c_str(),
            Fixed(perFile - sync - temp - ui - component, 3).c_str());
    }
    std::printf("\nGoals%s:\n", options_.smoke ? " (smoke run: small made-up data, not judged)" : "");
    for (const TGoal& g : goals)
        std::printf("  %s  %s\n", options_.smoke ? "----" : (g.pass ? "PASS" : "FAIL"), g.text.c_str());
    std::printf("\nAll outputs %s gzip -t.\n", failed_ ? "did NOT all pass" : "passed");
}

int TBench::Main() {
    if (!OnPath("gzip")) Die("gzip is needed");
    peers_.push_back({"gzip -6", "gzip", {"-6"}});
    for (const TPeer& p :
         {TPeer{"pigz -6 -p 2", "pigz", {"-6", "-p", "2"}}, TPeer{"libdeflate-gzip -6", "libdeflate-gzip", {"-6"}}}) {
        if (OnPath(p.tool))
            peers_.push_back(p);
        else
            std::fprintf(stderr, "wemble_bench: %s is not installed; its column stays empty\n", p.tool.c_str());
    }

    // No component, nothing to measure: a build without the module is skipped, not failed.
    const TProcessResult probe = Run({self_, "--child", "probe", "-"});
    if (probe.status == kSkipCode) {
        std::fprintf(stderr, "wemble_bench: the component module is not built; nothing to measure\n");
        return kSkipCode;
    }
    if (probe.status != 0) Die("WEMBLE could not start (status " + std::to_string(probe.status) + ")");

    if (options_.scratch.empty()) {
        if (options_.smoke) {
            const char* tmp = std::getenv("TMPDIR");
            std::string pattern = std::string(tmp && *tmp ? tmp : "/tmp") + "/wemble-bench-XXXXXX";
            std::vector<char> buffer(pattern.begin(), pattern.end());
            buffer.push_back('\0');
            if (!mkdtemp(buffer.data())) Die("cannot make a scratch folder");
            options_.scratch = buffer.data();
        } else {
            options_.scratch = options_.data + "/scratch";
        }
    }
    fs::remove_all(options_.scratch);
    fs::create_directories(options_.scratch);
    options_.scratch = fs::canonical(options_.scratch).string();

    workloads_ = PrepareWorkloads(options_);
    RunPump();
    for (TWorkload& w : workloads_) RunWorkload(w);
    Report();
    fs::remove_all(options_.scratch);
    return failed_ ? 1 : 0;
}

void Usage() {
    std::fprintf(stderr,
                 "usage: wemble_bench [--smoke] [--rounds N] [--no-big] [--only text,code,small,big]\n"
                 "                    [--data DIR] [--scratch DIR]\n"
                 "  The full run needs bench/make-workloads first; --smoke needs nothing and takes seconds.\n");
}

}  // namespace

int main(int argc, char** argv) {
    // Peers and children run from the same executable; a relative argv[0] would not survive a
    // change of folder, the path of the program itself does.
    std::error_code error;
    const std::string self = fs::read_symlink("/proc/self/exe", error).string();
    if (argc >= 4 && std::strcmp(argv[1], "--child") == 0)
        return ChildMain(argv[2], argv[3], argc >= 5 && std::strcmp(argv[4], "--profile") == 0, argv[0]);

    TOptions options;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&]() -> std::string {
            if (i + 1 >= argc) {
                Usage();
                std::exit(2);
            }
            return argv[++i];
        };
        if (arg == "--smoke")
            options.smoke = true;
        else if (arg == "--rounds")
            options.rounds = std::max(1, std::atoi(value().c_str()));
        else if (arg == "--no-big")
            options.big = false;
        else if (arg == "--data")
            options.data = value();
        else if (arg == "--scratch")
            options.scratch = value();
        else if (arg == "--only") {
            std::stringstream names(value());
            for (std::string name; std::getline(names, name, ',');) options.only.push_back(name);
        } else {
            Usage();
            return 2;
        }
    }
    if (options.smoke) options.rounds = 1;
    return TBench(options, self.empty() ? argv[0] : self).Main();
}
