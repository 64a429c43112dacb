// The notification and the launcher's progress as the desktop's services expect them on the bus.
#include "shell/desktop/desktop_bus.h"

#include <QDBusConnection>
#include <QDBusMessage>
#include <QStringList>
#include <QVariantMap>

namespace {

const QString kDesktopEntry = QStringLiteral("io.github.wemble.wemble");
// Docks and task bars (Plasma's, Dash to Dock, Plank) listen for the launcher's signal from any
// path and match it to a launcher by this URI alone.
const QString kLauncherUri = QStringLiteral("application://io.github.wemble.wemble.desktop");
const QString kLauncherPath = QStringLiteral("/io/github/wemble/wemble/LauncherEntry");

}  // namespace

void TDesktopBus::Notify(const QString& summary, const QString& body) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    // The hint lets the service show the launcher's name and icon, and group it with the program.
    const QVariantMap hints{{QStringLiteral("desktop-entry"), kDesktopEntry}};
    call << QStringLiteral("WEMBLE") << 0u << QStringLiteral("wemble") << summary << body << QStringList() << hints
         << -1;
    // The id it answers with is of no use to us (the notification is never replaced or closed
    // by us), and an error means nobody shows notifications: either way there is nothing to do.
    QDBusConnection::sessionBus().send(call);
}

void TDesktopBus::LauncherProgress(double progress, bool visible) {
    QDBusMessage update = QDBusMessage::createSignal(kLauncherPath, QStringLiteral("com.canonical.Unity.LauncherEntry"),
                                                     QStringLiteral("Update"));
    const QVariantMap properties{{QStringLiteral("progress"), progress}, {QStringLiteral("progress-visible"), visible}};
    update << kLauncherUri << properties;
    QDBusConnection::sessionBus().send(update);
}
