// Start-up and shutdown around the one window, and the guard that shows escaping exceptions.
#include "shell/application.h"

#include "platform/exceptions.h"
#include "shell/main_form.h"
#include "shell/signal_relay.h"

#include <QSessionManager>

TApplication::TApplication(int& argc, char** argv) : QApplication(argc, argv) {}

bool TApplication::notify(QObject* receiver, QEvent* event) {
    try {
        return QApplication::notify(receiver, event);
    } catch (const Exception& e) {
        ShowException(*dialogs_, e);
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
}

TWembleProgram::~TWembleProgram() {
    if (auto* application = qobject_cast<TApplication*>(QCoreApplication::instance()))
        application->SetExceptionDisplay(MessageBoxDialogs());
    relay_.reset();
    MainForm = nullptr;
    form_.reset();
}

bool TWembleProgram::CreateMainForm() {
    try {
        form_ = std::make_unique<TMainForm>(nullptr, *factory_, dialogs_);
    } catch (const Exception& e) {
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
    TApplication application(argc, argv);
    TWembleProgram program;
    if (!program.CreateMainForm()) return 0;
    return program.Run();
}
