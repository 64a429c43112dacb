// What the desktop hears of a batch over the session bus: a notification, and the launcher's progress.
#pragma once

#include <QString>

// Every message is sent and forgotten: nothing here waits for an answer, so the window never
// blocks on the bus, and with no session bus or no service listening nothing happens at all.
class TDesktopBus {
public:
    // A notification through the desktop's notification service, as the application's own.
    void Notify(const QString& summary, const QString& body);
    // The progress shown on the program's launcher in a dock or task bar: `visible` false
    // takes it away.
    void LauncherProgress(double progress, bool visible);
};
