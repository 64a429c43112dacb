// The program's one instance on the session bus: its name, its object, and a second start handing over.
#include "shell/desktop/application_bus.h"

#include "shell/desktop/application_adaptor.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusError>
#include <QDBusMessage>
#include <QDBusReply>
#include <QObject>
#include <QVariantMap>

#include <cstdio>

const char* const TApplicationBus::kServiceName = "io.github.wemble.wemble";
const char* const TApplicationBus::kObjectPath = "/io/github/wemble/wemble";

namespace {

const QString kInterface = QStringLiteral("org.freedesktop.Application");
// A name whose owner leaves while we ask is tried again; an owner that keeps coming and going
// this often is left alone, and this start runs by itself.
constexpr int kClaimAttempts = 3;

QString ServiceName() { return QString::fromLatin1(TApplicationBus::kServiceName); }
QString ObjectPath() { return QString::fromLatin1(TApplicationBus::kObjectPath); }

// The launcher's token for the window to be raised, under the names the interface gives it.
QVariantMap PlatformData() {
    QVariantMap data;
    const QByteArray startup = qgetenv("DESKTOP_STARTUP_ID");
    if (!startup.isEmpty()) data.insert(QStringLiteral("desktop-startup-id"), QString::fromUtf8(startup));
    const QByteArray token = qgetenv("XDG_ACTIVATION_TOKEN");
    if (!token.isEmpty()) data.insert(QStringLiteral("activation-token"), QString::fromUtf8(token));
    return data;
}

}  // namespace

// The exported object: a plain host for the adaptor, registered on the session bus.
struct TApplicationBus::TExport {
    QObject host;
    TApplicationAdaptor* adaptor = new TApplicationAdaptor(&host, QDBusConnection::sessionBus());  // the host's
};

TApplicationBus::TApplicationBus() = default;

TApplicationBus::~TApplicationBus() { Release(); }

TApplicationBus::TClaim TApplicationBus::Claim() {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (!bus.isConnected()) return TClaim::NoBus;
    // The object first: the name's first caller (a launcher that started us through the bus
    // waits for the name, then calls at once) must find it there.
    if (!export_) {
        auto exported = std::make_unique<TExport>();
        exported->adaptor->SetTarget(target_);
        if (!bus.registerObject(ObjectPath(), &exported->host, QDBusConnection::ExportAdaptors)) return TClaim::NoBus;
        export_ = std::move(exported);
    }
    const QDBusReply<QDBusConnectionInterface::RegisterServiceReply> reply = bus.interface()->registerService(
        ServiceName(), QDBusConnectionInterface::DontQueueService, QDBusConnectionInterface::DontAllowReplacement);
    if (reply.isValid() && reply.value() == QDBusConnectionInterface::ServiceRegistered) {
        owner_ = true;
        return TClaim::Owner;
    }
    bus.unregisterObject(ObjectPath());
    export_.reset();
    if (!reply.isValid()) {
        error_ = reply.error().message();
        return TClaim::NoBus;
    }
    return TClaim::Taken;
}

TApplicationBus::THandOver TApplicationBus::ActivateOwner() {
    QDBusMessage call = QDBusMessage::createMethodCall(ServiceName(), ObjectPath(), kInterface, QStringLiteral("Activate"));
    call << PlatformData();
    // An owner that is gone must not be started anew by the bus for this call: this start is
    // then the one to run.
    call.setAutoStartService(false);
    const QDBusMessage reply = QDBusConnection::sessionBus().call(call, QDBus::Block);
    if (reply.type() == QDBusMessage::ReplyMessage) return THandOver::Answered;
    const QDBusError error(reply);
    if (error.name() == QLatin1String(TApplicationAdaptor::kNoWindowError)) return THandOver::NoWindow;
    if (error.type() == QDBusError::ServiceUnknown || error.type() == QDBusError::Disconnected ||
        error.name() == QLatin1String("org.freedesktop.DBus.Error.NameHasNoOwner"))
        return THandOver::Gone;
    error_ = QStringLiteral("%1: %2").arg(ServiceName(), error.message());
    return THandOver::Failed;
}

bool TApplicationBus::ClaimOrHandOver() {
    for (int attempt = 0; attempt < kClaimAttempts; ++attempt) {
        if (Claim() != TClaim::Taken) return true;
        switch (ActivateOwner()) {
            case THandOver::Answered:
                return false;
            case THandOver::Gone:
                continue;
            case THandOver::NoWindow:
                // Its start-up is asking about its component; this one may have better luck, and
                // either way says for itself what it finds.
                return true;
            case THandOver::Failed:
                // The running one is there but stuck: a second window beside it would compete
                // for the same files, so this start says why it does nothing, and ends.
                std::fprintf(stderr, "WEMBLE: %s\n", error_.toLocal8Bit().constData());
                return false;
        }
    }
    return true;
}

void TApplicationBus::Release() {
    if (!owner_ && !export_) return;
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (owner_) bus.interface()->unregisterService(ServiceName());
    owner_ = false;
    if (export_) bus.unregisterObject(ObjectPath());
    export_.reset();
}

void TApplicationBus::Attach(IActivationTarget* target) {
    target_ = target;
    if (export_) export_->adaptor->SetTarget(target);
}
