// Start-up and shutdown around the one window, and the guard that shows escaping exceptions.
#include "shell/application.h"

#include "platform/exceptions.h"
#include "shell/desktop/application_bus.h"
#include "shell/desktop_language.h"
#include "shell/desktop/form_activation.h"
#include "shell/main_form.h"
#include "shell/shortage_reserve.h"
#include "shell/signal_relay.h"

#include <QSemaphore>
#include <QSessionManager>
#include <QThreadPool>

#include <malloc.h>
#include <pthread.h>
#include <sys/mman.h>
#include <sys/resource.h>

#include <cstdio>
#include <cstdlib>
#include <memory>
#include <new>
#include <optional>

namespace {

// The process's limits, fitted before anything else runs: settings of the process itself, made
// once, as long-running desktop programs make them.
void FitToLimits() {
    // A deleting batch keeps a few descriptors open for each file waiting for its group's sync;
    // the soft limit is often far below what the hard one allows.
    struct rlimit files {};
    if (::getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur < files.rlim_max) {
        files.rlim_cur = files.rlim_max;
        ::setrlimit(RLIMIT_NOFILE, &files);
    }
    // Under a cap on the address space, every thread's stack (8 MiB by default) and every
    // thread's own malloc arena (a 64 MiB reservation) count in full although little of them is
    // ever used; so many reservations leave Qt's own threads, the window's images and the
    // component's buffers nothing. Smaller stacks and one arena keep them inside a tight cap.
    struct rlimit space {};
    if (::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY) {
        constexpr std::size_t kCappedStack = 1 << 20;  // the deepest of our threads needs a few KiB
        pthread_attr_t attributes;
        if (::pthread_getattr_default_np(&attributes) == 0) {
            std::size_t stack = 0;
            if (::pthread_attr_getstacksize(&attributes, &stack) == 0 && stack > kCappedStack &&
                ::pthread_attr_setstacksize(&attributes, kCappedStack) == 0)
                ::pthread_setattr_default_np(&attributes);
            ::pthread_attr_destroy(&attributes);
        }
        ::mallopt(M_ARENA_MAX, 1);
    }
}

// Qt's raster painting splits a large fill among the threads of the global pool and waits for
// them; a thread it cannot start when the address space has run out leaves the window's thread
// waiting for ever. Under a cap the pool's threads are therefore started now, while there is
// room, and kept: two, which each reserve only the capped stack.
void KeepPaintThreads() {
    struct rlimit space {};
    if (::getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY) return;
    constexpr int kThreads = 2;
    QThreadPool* pool = QThreadPool::globalInstance();
    pool->setExpiryTimeout(-1);
    pool->setMaxThreadCount(kThreads);
    // Each task waits until all have started, so that each has a thread of its own; the threads
    // then idle in the pool. The semaphores are the tasks' too, as a task may still be leaving one.
    struct TGate {
        QSemaphore started, go;
    };
    const auto gate = std::make_shared<TGate>();
    for (int i = 0; i < kThreads; ++i)
        pool->start([gate] {
            gate->started.release();
            gate->go.acquire();
        });
    gate->started.acquire(kThreads);
    gate->go.release(kThreads);
}

// Whether the address space left holds the window, its component and a first box. Qt cannot be
// stopped from ending the process when memory runs out while it builds a widget (its own code
// lets no exception through), so a start that would run out there is not begun.
bool RoomToStart() {
    struct rlimit space {};
    if (::getrlimit(RLIMIT_AS, &space) != 0 || space.rlim_cur == RLIM_INFINITY) return true;
    // Measured: the window and its component take some 8 MiB past the application object, and a
    // start with half of that left still shows its warnings.
    constexpr std::size_t kRoom = 4u << 20;
    void* probe = ::mmap(nullptr, kRoom, PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE, -1, 0);
    if (probe == MAP_FAILED) return false;
    ::munmap(probe, kRoom);
    return true;
}

// Enough for what Qt allocates in a paint or a box's layout at the moment the space runs out.
constexpr std::size_t kShortageReserve = 4u << 20;

}  // namespace

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    // Qt carries no exception through its loop, so this is its boundary.
    try {
        const bool handled = QApplication::notify(receiver, event);
        TShortageReserve::Retake();
        return handled;
    } catch (const Exception& e) {
        // The guard on a window message's dispatch: a check's raise that left its handler (the
        // batch's own guard shows those of a drop before they get here).
        ShowException(*dialogs_, e);
        return false;
    } catch (const std::bad_alloc&) {
        // A shortage in Qt's own work (a paint, a layout), let through by the shortage reserve
        // so that nothing of Qt's is left half done. The handler's work is lost and no box could
        // say so (a batch ends there, its waiting sources still going, its files counted as they
        // went), but the program goes on.
        return false;
    }
}

TComInitialization::TComInitialization() : result_(CoInitialize(nullptr)) {}

TComInitialization::~TComInitialization() {
    if (SUCCEEDED(result_)) CoUninitialize();
}

TWembleProgram::TWembleProgram(IDialogs& dialogs, std::unique_ptr<TComponentFactory> factory)
    : dialogs_(dialogs), factory_(std::move(factory)) {
    // The name, not the display name: Qt would add a display name to every caption, the
    // question and warning boxes' too.
    QCoreApplication::setApplicationName(QString::fromUtf8(kApplicationTitle));
    // Docks and Wayland compositors match the window to its launcher by this id.
    QGuiApplication::setDesktopFileName(QStringLiteral("io.github.wemble.wemble"));
    if (auto* application = qobject_cast<TApplication*>(QCoreApplication::instance()))
        application->SetExceptionDisplay(dialogs_);
    // Before the window, whose component's checks may need the first box.
    dialogs_.Prepare();
}

TWembleProgram::~TWembleProgram() {
    if (auto* application = qobject_cast<TApplication*>(QCoreApplication::instance()))
        application->SetExceptionDisplay(MessageBoxDialogs());
    relay_.reset();
    MainForm = nullptr;
    form_.reset();
}

bool TWembleProgram::CreateMainForm(const std::function<void()>& beforeReport) {
    try {
        form_ = std::make_unique<TMainForm>(nullptr, *factory_, dialogs_);
    } catch (const Exception& e) {
        // Start-up's protected region: a check answered Yes while the window was built.
        if (beforeReport) beforeReport();
        ShowException(dialogs_, e);
        return false;
    }
    MainForm = form_.get();
    return true;
}

int TWembleProgram::Run() {
    if (!form_) return 0;
    relay_ = std::make_unique<TSignalRelay>();
    QObject::connect(relay_.get(), &TSignalRelay::Received, relay_.get(), [this](int) { EndSession(); });
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    if (application) {
        // The desktop is going away: end as on SIGTERM, so nothing is left half written.
        QObject::connect(application, &QGuiApplication::commitDataRequest, relay_.get(),
                         [this](QSessionManager&) { EndSession(); });
    }
    form_->show();
    QCoreApplication::exec();
    return 0;
}

void TWembleProgram::EndSession() {
    if (form_)
        form_->RequestEnd(true);
    else
        QCoreApplication::quit();
}

int WembleMain(int argc, char** argv) {
    FitToLimits();
    TApplication application(argc, argv);
    // Every box and the notification in the desktop's language.
    TDesktopLanguage language;
    KeepPaintThreads();
    // Settled before anything of the window is built: a start that hands over builds nothing.
    TApplicationBus bus;
    if (!bus.ClaimOrHandOver()) {
        // A running one that does not answer: the user, who asked for a window, is told why none
        // comes, in the box start-up's failures are shown in.
        if (!bus.Error().isEmpty()) MessageBoxDialogs().Error(QString::fromUtf8(kApplicationTitle), bus.Error());
        return 0;
    }
    TWembleProgram program;
    if (!RoomToStart()) {
        // No window could say it: the one line a start too short of memory leaves. Nothing is
        // built that needs taking down, and Qt's own taking down does not survive the shortage.
        std::fputs("WEMBLE: メモリが足りません。\n", stderr);
        std::fflush(stderr);
        std::_Exit(0);
    }
    // A start that cannot build its window gives the name up before it reports why: a start made
    // meanwhile must run and report for itself, not hand over to a program that is only leaving.
    if (!program.CreateMainForm([&bus] { bus.Release(); })) return 0;
    // Under a cap, once the window stands: room for an allocation of Qt's own that would find none.
    std::optional<TShortageReserve> reserve;
    if (struct rlimit space {}; ::getrlimit(RLIMIT_AS, &space) == 0 && space.rlim_cur != RLIM_INFINITY)
        reserve.emplace(kShortageReserve);
    TFormActivation activation(*MainForm);
    bus.Attach(&activation);
    const int code = program.Run();
    // Past its loop the program answers no call; later starts run by themselves.
    bus.Attach(nullptr);
    bus.Release();
    return code;
}
