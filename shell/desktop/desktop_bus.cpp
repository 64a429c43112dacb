// The notification, its "Show in Folder", and the launcher's progress as the desktop's services
// expect them on the bus.
#include "shell/desktop/desktop_bus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QFile>
#include <QVariantMap>

#include <map>
#include <vector>

namespace {

const QString kDesktopEntry = QStringLiteral("io.github.wemble.wemble");
// Docks and task bars (Plasma's, Dash to Dock, Plank) listen for the launcher's signal from any
// path and match it to a launcher by this URI alone.
const QString kLauncherUri = QStringLiteral("application://io.github.wemble.wemble.desktop");
const QString kLauncherPath = QStringLiteral("/io/github/wemble/wemble/LauncherEntry");
const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");
const QString kNotificationsPath = QStringLiteral("/org/freedesktop/Notifications");
const QString kShowAction = QStringLiteral("show-in-folder");

const QString kFileManager = QStringLiteral("org.freedesktop.FileManager1");
const QString kBus = QStringLiteral("org.freedesktop.DBus");

// The name the kernel gives a process (its comm), "" when it cannot be read.
QString ProcessName(uint pid) {
    QFile comm(QStringLiteral("/proc/%1/comm").arg(pid));
    if (!comm.open(QIODevice::ReadOnly)) return {};
    return QString::fromUtf8(comm.readAll()).trimmed();
}

}  // namespace

TDesktopBus::TDesktopBus() {
    // The service's signals go to every client; the ids tell ours apart. Without a session bus
    // these fail, and nothing is ever heard.
    QDBusConnection bus = QDBusConnection::sessionBus();
    bus.connect(QString(), kNotificationsPath, kNotifications, QStringLiteral("ActionInvoked"), this,
                SLOT(ActionInvoked(uint, QString)));
    bus.connect(QString(), kNotificationsPath, kNotifications, QStringLiteral("NotificationClosed"), this,
                SLOT(NotificationClosed(uint, uint)));
}

void TDesktopBus::AskCapabilities() {
    offersActions_.reset();
    asking_ = true;
    const QDBusMessage ask =
        QDBusMessage::createMethodCall(kNotifications, kNotificationsPath, kNotifications, QStringLiteral("GetCapabilities"));
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(ask), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this](QDBusPendingCallWatcher* call) {
        const QDBusPendingReply<QStringList> reply = *call;
        call->deleteLater();
        // No service, or one that cannot say: a notification without actions, if any.
        Answered(!reply.isError() && reply.value().contains(QStringLiteral("actions")));
    });
}

void TDesktopBus::Answered(bool offersActions) {
    offersActions_ = offersActions;
    asking_ = false;
    if (waiting_) {
        const TNotice notice = std::move(*waiting_);
        waiting_.reset();
        Send(notice);
    }
}

void TDesktopBus::Notify(const QString& summary, const QString& body, const QStringList& shownUris) {
    TNotice notice{summary, body, shownUris};
    // A notification with nothing to show needs no answer; one made before any ask has none coming.
    if (shownUris.isEmpty() || !asking_) {
        Send(notice);
        return;
    }
    waiting_ = std::move(notice);
}

void TDesktopBus::Send(const TNotice& notice) {
    QDBusMessage call =
        QDBusMessage::createMethodCall(kNotifications, kNotificationsPath, kNotifications, QStringLiteral("Notify"));
    const bool withAction = !notice.shownUris.isEmpty() && offersActions_.value_or(false);
    const QStringList actions = withAction ? QStringList{kShowAction, QStringLiteral("Show in Folder")} : QStringList();
    // The hint lets the service show the launcher's name and icon, and group it with the program.
    const QVariantMap hints{{QStringLiteral("desktop-entry"), kDesktopEntry}};
    call << QStringLiteral("WEMBLE") << 0u << QStringLiteral("wemble") << notice.summary << notice.body << actions
         << hints << -1;
    if (!withAction) {
        // The id it answers with is of no use then (the notification is never replaced or closed
        // by us), and an error means nobody shows notifications: either way there is nothing to do.
        QDBusConnection::sessionBus().send(call);
        return;
    }
    // The id is what the action, when chosen, comes back with.
    auto* watcher = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(call), this);
    connect(watcher, &QDBusPendingCallWatcher::finished, this, [this, uris = notice.shownUris](QDBusPendingCallWatcher* sent) {
        const QDBusPendingReply<uint> reply = *sent;
        sent->deleteLater();
        if (!reply.isError()) shown_[reply.value()] = uris;
    });
}

void TDesktopBus::ActionInvoked(uint id, const QString& action) {
    const auto notice = shown_.find(id);
    if (notice == shown_.end() || action != kShowAction) return;
    ShowInFolder(notice->second);
}

void TDesktopBus::ShowInFolder(const QStringList& uris) {
    // Which file manager answers decides how it is asked, so it is started first when none runs
    // (the bus starts the desktop's own), then known by its process. Both asked without waiting.
    QDBusConnection bus = QDBusConnection::sessionBus();
    QDBusMessage start = QDBusMessage::createMethodCall(kBus, QStringLiteral("/org/freedesktop/DBus"), kBus,
                                                        QStringLiteral("StartServiceByName"));
    start << kFileManager << 0u;
    auto* started = new QDBusPendingCallWatcher(bus.asyncCall(start), this);
    connect(started, &QDBusPendingCallWatcher::finished, this, [this, uris](QDBusPendingCallWatcher* call) {
        call->deleteLater();
        QDBusMessage owner = QDBusMessage::createMethodCall(kBus, QStringLiteral("/org/freedesktop/DBus"), kBus,
                                                            QStringLiteral("GetConnectionUnixProcessID"));
        owner << kFileManager;
        auto* asked = new QDBusPendingCallWatcher(QDBusConnection::sessionBus().asyncCall(owner), this);
        connect(asked, &QDBusPendingCallWatcher::finished, this, [uris](QDBusPendingCallWatcher* answer) {
            answer->deleteLater();
            const QDBusPendingReply<uint> pid = *answer;
            // No file manager at all: the calls go nowhere, as any message to nobody.
            const bool windowPerItem = !pid.isError() && OpensWindowPerItem(ProcessName(pid.value()));
            for (const QStringList& folder : ShowItemsCalls(uris, windowPerItem)) {
                QDBusMessage show = QDBusMessage::createMethodCall(kFileManager, QStringLiteral("/org/freedesktop/FileManager1"),
                                                                   kFileManager, QStringLiteral("ShowItems"));
                show << folder << QString();
                QDBusConnection::sessionBus().send(show);
            }
        });
    });
}

std::vector<QStringList> TDesktopBus::ShowItemsCalls(const QStringList& uris, bool windowPerItem) {
    // A file: URI's path is percent-encoded, so its last slash ends its folder.
    std::vector<QStringList> calls;
    std::map<QString, std::size_t> at;
    for (const QString& uri : uris) {
        const auto [place, added] = at.try_emplace(uri.left(uri.lastIndexOf('/')), calls.size());
        if (added)
            calls.push_back({uri});
        else if (!windowPerItem)
            calls[place->second] << uri;
    }
    return calls;
}

bool TDesktopBus::OpensWindowPerItem(const QString& processName) {
    return processName == QLatin1String("thunar") || processName == QLatin1String("Thunar") ||
           processName == QLatin1String("nautilus");
}

void TDesktopBus::NotificationClosed(uint id, uint) { shown_.erase(id); }

void TDesktopBus::LauncherProgress(double progress, bool visible) {
    QDBusMessage update = QDBusMessage::createSignal(kLauncherPath, QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                     QStringLiteral("Update"));
    const QVariantMap properties{{QStringLiteral("progress"), progress}, {QStringLiteral("progress-visible"), visible}};
    update << kLauncherUri << properties;
    QDBusConnection::sessionBus().send(update);
}
