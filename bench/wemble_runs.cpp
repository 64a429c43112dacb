// WEMBLE driven as a user drives it: the real TMainForm and component in a child process, timed around the call.
//
// Every WEMBLE run is a fresh process (this program started again with --child), so that its
// peak resident memory belongs to that run alone, as each peer's does.
#include "wemble_runs.h"

#include "peers.h"
#include "platform/exceptions.h"
#include "shell/component_factory.h"
#include "shell/dialogs.h"
#include "shell/drop_handle.h"
#include "shell/form_jobs.h"
#include "shell/main_form.h"
#include "shell/view_tap.h"

#include <QApplication>
#include <QCheckBox>
#include <QCoreApplication>
#include <QList>
#include <QUrl>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <cerrno>
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <memory>
#include <optional>
#include <vector>

namespace bench {
namespace {

// ---- The child ----------------------------------------------------------------------------

// The message boxes answer without blocking; any box at all means the run went wrong.
class TBenchDialogs final : public IDialogs {
public:
    int shown = 0;
    TWarningAnswer Warning(QWidget*, const QString& caption, const QString& text) override {
        Note("warning", caption, text);
        return TWarningAnswer::Ok;
    }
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

// A stopwatch around what the UI thread does per chunk besides the chunk's own reading and
// compressing: the progress setters and the message processing. The window puts it between the
// jobs and its own views, so it times exactly the window's calls and nothing of the component,
// and the window underneath is the unchanged TMainForm.
class TStopwatchViews : public IProgressView, public IUserInteraction {
public:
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
    TViewTap Tap() {
        return [this](const TWindowViews& window) {
            window_.emplace(window);
            return TWindowViews{*this, *this, window.events};
        };
    }

    void SetReadMax(std::int32_t value) override { window_->progress.SetReadMax(value); }
    void SetReadPosition(std::int32_t value) override {
        Timed([&] { window_->progress.SetReadPosition(value); });
    }
    void SetWriteMax(std::int32_t value) override { window_->progress.SetWriteMax(value); }
    void SetWritePosition(std::int32_t value) override {
        Timed([&] { window_->progress.SetWritePosition(value); });
    }
    void SetFileLabel(const std::string& path) override { window_->progress.SetFileLabel(path); }
    void ProcessMessages() override {
        const std::int64_t spent = Timed([&] { window_->user.ProcessMessages(); });
        maxPassNs = std::max(maxPassNs, spent);
        ++passes;
    }
    bool DeleteChecked() override { return window_->user.DeleteChecked(); }
    void ShowWarning(const std::string& text) override { window_->user.ShowWarning(text); }
    void ShowError(const Exception& failure) override { window_->user.ShowError(failure); }
    TQuestionAnswer Ask(const std::string& caption, const std::string& text) override {
        return window_->user.Ask(caption, text);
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

    std::optional<TWindowViews> window_;  // the window's own views
};

// The real window with the stopwatch in front of it; the stopwatch is built first, so the window
// can be given it.
class TBenchForm final : public TStopwatchViews, public TMainForm {
public:
    TBenchForm(QWidget* owner, TComponentFactory& factory, IDialogs& dialogs)
        : TMainForm(owner, factory, dialogs, Tap()) {}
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

// ---- The parent's side ----------------------------------------------------------------------

// What a run's files are called on the child's command line: the file, or a list of a drop's.
std::string Target(const TWorkload& workload, const std::string& scratch) {
    if (!workload.drop) return workload.files.front();
    const std::string list = scratch + "/drop.list";
    std::ofstream out(list);
    for (const std::string& f : workload.files) out << f << '\n';
    return list;
}

std::string Kind(const TWorkload& workload, bool bare) {
    if (bare) return workload.drop ? "bare-drop" : "bare";
    if (!workload.drop) return "file";
    return workload.deletes ? "drop-delete" : "drop";
}

}  // namespace

TScreen Offscreen() { return {"offscreen", {{"QT_QPA_PLATFORM", "offscreen"}}}; }

TScreen XScreen(const std::string& display) { return {"X", {{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", display}}}; }

TScreen SecondReadLeftOut(const TScreen& screen) {
    TScreen leftOut = screen;
    leftOut.key += ", second read left out";
    leftOut.environment.emplace_back(kWritersSeenVariable, "1");
    return leftOut;
}

int WembleChildMain(const std::string& kind, const std::string& target, bool profile, int workers, char* argv0) {
    // The window needs no screen: unless told otherwise, it is painted into memory as on a real one.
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
    if (workers > 0 && FAILED(form->Deflater->put_Threads(workers))) return 2;
    if (kind == "probe") return 0;

    std::vector<std::string> paths;
    if (kind == "drop" || kind == "drop-delete" || kind == "bare-drop") {
        std::ifstream list(target);
        for (std::string line; std::getline(list, line);)
            if (!line.empty()) paths.push_back(line);
    }
    // The user's tick in the box, before the drop, as it would be.
    if (kind == "drop-delete") form->CheckDelete->setChecked(true);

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
    ResetTaps();
    std::uint64_t bareBody = 0;
    bool ok = true;
    const std::int64_t cpuStart = ThreadCpuNs();
    const std::int64_t start = NowNs();
    if (kind == "file") {
        form->Jobs().Batch().Drops().DeflateFile(target);
    } else if (kind == "drop" || kind == "drop-delete") {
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
    const TTapCounts taps = Taps();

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
                " temp_calls=%" PRId64 " second_read_ns=%" PRId64 " second_reads=%" PRId64
                " boxes=%d bare_body=%" PRIu64 " events_ns=%" PRId64 " paint_ns=%" PRId64 " ok=%d\n",
                wall, cpu, idleBase, peak, hwmReset ? 1 : 0, uiNet, form->passes, form->maxPassNs, stopwatch, cpuNet,
                taps.syncNs, taps.syncCalls, taps.tempNs, taps.tempCalls, taps.secondReadNs, taps.secondReads,
                dialogs.shown, bareBody, eventsNs, paintNs, ok ? 1 : 0);
    std::fflush(stdout);
    return ok && dialogs.shown == 0 ? 0 : 3;
}

std::vector<std::string> TWembleRuns::ChildArgs(const std::string& kind, const std::string& target,
                                                bool profile) const {
    std::vector<std::string> args{self_, "--child", kind, target};
    if (profile) args.push_back("--profile");
    if (workers_ > 0) args.insert(args.end(), {"--workers", std::to_string(workers_)});
    return args;
}

int TWembleRuns::Probe(const TScreen& screen) {
    return bench::Run(TSpawn{ChildArgs("probe", "-", false), "", "", screen.environment, {}}).status;
}

bool TWembleRuns::Run(const TWorkload& workload, const TScreen& screen, bool bare, TSamples& samples, bool profile) {
    FreshSources(workload);
    RemoveOutputs(workload);
    const std::string kind = Kind(workload, bare);
    const std::string resultFile = scratch_ + "/child.out";
    const std::vector<std::string> args = ChildArgs(kind, Target(workload, scratch_), profile);
    const TProcessResult process = bench::Run(TSpawn{args, resultFile, "", screen.environment, {}});
    auto values = ParseResult(resultFile, "WEMBLE_RESULT");
    samples.ran = true;
    const std::string who = bare ? "component alone" : "WEMBLE " + screen.key;
    if (process.status != 0 || values.empty()) {
        Say("%s run on %s failed (status %d)", who.c_str(), workload.name.c_str(), process.status);
        samples.valid = false;
        RemoveOutputs(workload);
        return false;
    }
    const std::int64_t passes = std::max<std::int64_t>(1, values["passes"]);
    if (profile) {
        samples.profileCpuUsPerChunk =
            static_cast<double>(values["pass_cpu_ns"]) / 1000.0 / static_cast<double>(passes);
        RemoveOutputs(workload);
        return true;
    }
    samples.wallNs.push_back(values["wall_ns"]);
    samples.syncNs.push_back(values["sync_ns"]);
    samples.tempNs.push_back(values["temp_ns"]);
    samples.syncCalls.push_back(values["sync_calls"]);
    samples.secondReadNs.push_back(values["second_read_ns"]);
    samples.secondReads.push_back(values["second_reads"]);
    Say("  %-20s %9.3f s (%.3f s of it in fsync, %.3f s in %" PRId64 " second reads)", who.c_str(),
        static_cast<double>(values["wall_ns"]) / 1e9, static_cast<double>(values["sync_ns"]) / 1e9,
        static_cast<double>(values["second_read_ns"]) / 1e9, values["second_reads"]);
    samples.peakAboveIdleKb.push_back(values["peak_kb"] - values["idle_rss_kb"]);
    samples.maxRssKb.push_back(values["peak_kb"]);
    samples.passes.push_back(values["passes"]);
    samples.maxPassNs.push_back(values["max_pass_ns"]);
    samples.uiUsPerChunk.push_back(static_cast<double>(values["ui_ns"]) / 1000.0 / static_cast<double>(passes));
    samples.threadCpuNs.push_back(values["ui_cpu_ns"]);
    if (bare) {
        samples.bodyBytes = static_cast<std::uint64_t>(values["bare_body"]);
        return true;
    }
    // After the clock: every output must be a whole, valid gzip file, and every source that was
    // to go must be gone.
    return CheckOutputs(workload, who, samples);
}

TPumpFigures TWembleRuns::Pump(const TScreen& screen, std::int64_t count) {
    TPumpFigures figures;
    const std::string resultFile = scratch_ + "/child.out";
    for (const bool profile : {false, true}) {
        const std::vector<std::string> args = ChildArgs("pump", std::to_string(count), profile);
        if (bench::Run(TSpawn{args, resultFile, "", screen.environment, {}}).status != 0)
            Die("the idle message pump run (" + screen.key + ") failed");
        auto values = ParseResult(resultFile, "WEMBLE_RESULT");
        (profile ? figures.cpuUs : figures.wallUs) =
            static_cast<double>(values[profile ? "pass_cpu_ns" : "ui_ns"]) / 1000.0 / static_cast<double>(count);
        if (!profile) {
            figures.eventsUs = static_cast<double>(values["events_ns"]) / 1000.0;
            figures.paintUs = static_cast<double>(values["paint_ns"]) / 1000.0;
        }
    }
    return figures;
}

}  // namespace bench
