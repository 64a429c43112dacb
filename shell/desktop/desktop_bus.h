// What the desktop hears of a batch over the session bus: a notification, and the launcher's progress.
#pragma once

#include <QObject>
#include <QString>
#include <QStringList>

#include <map>
#include <optional>
#include <vector>

// Every message is sent and forgotten: nothing here waits for an answer, so the window never
// blocks on the bus, and with no session bus or no service listening nothing happens at all.
// Answers that matter (what the notification service offers, the id of a notification that can
// show its files) come back as events on the window's thread.
class TDesktopBus final : public QObject {
    Q_OBJECT

public:
    TDesktopBus();

    // Asks the notification service whether it offers actions; a batch asks as it starts, so the
    // answer is at hand when it ends.
    void AskCapabilities();
    // A notification through the desktop's notification service, as the application's own. With
    // `shownUris` and a service that offers actions it has "Show in Folder", which asks the file
    // manager to show those files. Sent once the service's answer is in, if it is not yet.
    void Notify(const QString& summary, const QString& body, const QStringList& shownUris);
    // The progress shown on the program's launcher in a dock or task bar: `visible` false
    // takes it away.
    void LauncherProgress(double progress, bool visible);

    // The ShowItems calls that show `uris`: one a folder, folders in the order their first URI
    // comes. A file manager that opens a window for every URI of a call gets each folder's first
    // URI alone, so one window a folder; any other gets all of a folder's URIs, to select them all.
    static std::vector<QStringList> ShowItemsCalls(const QStringList& uris, bool windowPerItem);
    // Whether the file manager whose process is named so opens a window for every URI of one
    // ShowItems call: Thunar and Nautilus do; Dolphin, Nemo and Caja open the folder once.
    static bool OpensWindowPerItem(const QString& processName);

private slots:
    void ActionInvoked(uint id, const QString& action);
    void NotificationClosed(uint id, uint reason);

private:
    struct TNotice {
        QString summary, body;
        QStringList shownUris;
    };
    void Send(const TNotice& notice);
    // Asks the file manager, started by the bus when none runs, to show `uris` as it can.
    void ShowInFolder(const QStringList& uris);
    void Answered(bool offersActions);

    bool asking_ = false;                // an ask is on its way
    std::optional<bool> offersActions_;  // the last answer, none while one is on its way
    std::optional<TNotice> waiting_;     // a notification held until that answer
    std::map<uint, QStringList> shown_;  // the notifications on screen with their action
};
