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
    QDBusConnection bus = QDBusConnection::sessionBus();
    // Asked by its unique name, the owner cannot change under the call: one that leaves while
    // we ask makes the call fail, rather than the call reaching, or starting, another process.
    const QDBusReply<QString> owner = bus.interface()->serviceOwner(ServiceName());
    if (!owner.isValid()) return THandOver::Gone;
    QDBusMessage call = QDBusMessage::createMethodCall(owner.value(), ObjectPath(), kInterface, QStringLiteral("Activate"));
    call << PlatformData();
    const QDBusMessage reply = bus.call(call, QDBus::Block);
    const bool ownerStays = reply.type() == QDBusMessage::ReplyMessage ||
                            bus.interface()->isServiceRegistered(owner.value()).value();
    const THandOver outcome = OutcomeOf(reply, ownerStays);
    if (outcome == THandOver::Failed) error_ = QStringLiteral("%1: %2").arg(ServiceName(), QDBusError(reply).message());
    return outcome;
}

TApplicationBus::THandOver TApplicationBus::OutcomeOf(const QDBusMessage& reply, bool ownerStays) {
    if (reply.type() == QDBusMessage::ReplyMessage) return THandOver::Answered;
    if (reply.errorName() == QLatin1String(TApplicationAdaptor::kNoWindowError)) return THandOver::NoWindow;
    // A process that ends before it answers leaves the bus's NoReply, as one that hangs does; only
    // the one that ended has left the name to us.
    return ownerStays ? THandOver::Failed : THandOver::Gone;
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
                // for the same files, so this start ends, with Error() saying why for its box.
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
