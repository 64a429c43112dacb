// What the desktop hears of a batch: the launcher's progress and the notification at a long
// batch's end with its "Show in Folder", heard on a private session bus, and the words and the
// estimate behind them.
#include "shell_fixtures.h"

#include "shell/desktop/batch_bytes.h"
#include "shell/desktop/batch_desktop.h"
#include "shell/desktop/batch_tally.h"

#include <QApplication>
#include <QCheckBox>
#include <QPushButton>
#include <QDBusArgument>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QDBusVariant>
#include <QDir>
#include <QStringList>
#include <QTemporaryDir>
#include <QTest>
#include <QVariantMap>

#include <cmath>
#include <cstring>
#include <filesystem>
#include <map>
#include <memory>

namespace {

const QString kDesktopSide = QStringLiteral("wemble-test-desktop");
const QString kNotifications = QStringLiteral("org.freedesktop.Notifications");
const QString kSyncPath = QStringLiteral("/io/github/wemble/test/Sync");

// The variant inside a value of an a{sv}, however the bus handed it over.
QVariant Plain(const QVariant& value) {
    return value.canConvert<QDBusVariant>() ? value.value<QDBusVariant>().variant() : value;
}

}  // namespace

// The desktop's side of the bus on a connection of its own: a notification service (while it
// owns the service's name), a dock listening for launcher updates, and a point to sync on.
class TDesktopSide : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")

public:
    struct TNotice {
        QString appName;
        uint replacesId;
        QString icon, summary, body;
        QStringList actions;
        QVariantMap hints;
        int timeout;
    };
    struct TUpdate {
        QString uri;
        QVariantMap properties;
    };
    std::vector<TNotice> notices;
    std::vector<TUpdate> updates;
    QStringList capabilities;  // what GetCapabilities answers

public slots:
    QStringList GetCapabilities() { return capabilities; }
    uint Notify(const QString& appName, uint replacesId, const QString& icon, const QString& summary,
                const QString& body, const QStringList& actions, const QVariantMap& hints, int timeout) {
        notices.push_back({appName, replacesId, icon, summary, body, actions, hints, timeout});
        return static_cast<uint>(notices.size());
    }
    void Update(const QDBusMessage& message) {
        const QList<QVariant> arguments = message.arguments();
        if (arguments.size() != 2) {
            updates.push_back({});
            return;
        }
        QVariantMap properties;
        for (auto [key, value] : qdbus_cast<QVariantMap>(arguments[1]).asKeyValueRange())
            properties.insert(key, Plain(value));
        updates.push_back({arguments[0].toString(), properties});
    }
};

// A file manager, as Nautilus, Nemo, Caja and Dolphin answer on the bus: the items it was asked to show.
class TFileManagerSide : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.FileManager1")

public:
    std::vector<QStringList> shown;

public slots:
    void ShowItems(const QStringList& uris, const QString& startupId) {
        (void)startupId;
        shown.push_back(uris);
    }
};

// A method to call on the desktop's side: its answer comes after everything sent before it.
class TSyncPoint : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "io.github.wemble.test.Sync")

public slots:
    void Ping() {}
};

namespace {

// The window is a TWatchedForm: each file's turn shows its path in onFile, where a test acts in
// the middle of the batch, as a user would, at a moment fixed by the batch itself.

// Waits until the desktop's side has everything the program's connection sent before now: the
// bus keeps the order of one sender's messages to one receiver. Twice: an answer that came in
// before the first ping's may still be waiting for the window's thread when that ping's is seen,
// and what the program sends for it (a notification held for the service's capabilities) goes
// out before the second ping.
bool SyncWithDesktopSide(const QDBusConnection& side) {
    for (int round = 0; round < 2; ++round) {
        const QDBusMessage ping = QDBusMessage::createMethodCall(
            side.baseService(), kSyncPath, QStringLiteral("io.github.wemble.test.Sync"), QStringLiteral("Ping"));
        QDBusPendingCall pending = QDBusConnection::sessionBus().asyncCall(ping);
        if (!QTest::qWaitFor([&] { return pending.isFinished(); }) || pending.isError()) return false;
    }
    return true;
}

// What a drop is made of: its URLs, and the bytes of each file made for it.
struct TItems {
    QList<QUrl> urls;
    std::map<std::string, std::vector<std::uint8_t>> files;  // path, bytes
};

// Each entry is "name", a file of some bytes; "name:size", one of that size; "name/", a folder;
// or a URI that names nothing local.
TItems MakeItems(const QTemporaryDir& dir, const QStringList& entries) {
    TItems items;
    unsigned seed = 1;
    for (const QString& entry : entries) {
        if (entry.contains(QStringLiteral("://"))) {
            items.urls << QUrl(entry);
            continue;
        }
        const QString name = entry.section(':', 0, 0);
        const std::string path = dir.filePath(name).toStdString();
        if (name.endsWith('/')) {
            QDir(dir.path()).mkdir(name);
        } else {
            const std::size_t size = entry.contains(':') ? entry.section(':', 1).toULongLong() : 20000;
            items.files[path] = MakeFile(path, size, seed++);
        }
        items.urls << FileUrl(path);
    }
    return items;
}

}  // namespace

class TDesktopTest : public QObject {
    Q_OBJECT

    QDBusConnection side_{QString()};
    TDesktopSide desktop_;
    TFileManagerSide fileManager_;
    TSyncPoint sync_;
    TRecordingDialogs dialogs_;
    std::unique_ptr<TFakeComponentFactory> factory_;
    std::unique_ptr<TWatchedForm> form_;
    std::unique_ptr<QTemporaryDir> dir_;

private slots:
    void initTestCase() {
        QVERIFY2(QDBusConnection::sessionBus().isConnected(), "run under dbus-run-session");
        side_ = QDBusConnection::connectToBus(QDBusConnection::SessionBus, kDesktopSide);
        QVERIFY(side_.isConnected());
        QVERIFY(side_.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &desktop_,
                                     QDBusConnection::ExportAllSlots));
        QVERIFY(side_.registerObject(kSyncPath, &sync_, QDBusConnection::ExportAllSlots));
        QVERIFY(side_.registerObject(QStringLiteral("/org/freedesktop/FileManager1"), &fileManager_,
                                     QDBusConnection::ExportAllSlots));
        QVERIFY(side_.registerService(QStringLiteral("org.freedesktop.FileManager1")));
        // As docks listen: for the signal from anybody, on any path.
        QVERIFY(side_.connect(QString(), QString(), QStringLiteral("com.canonical.Unity.LauncherEntry"),
                              QStringLiteral("Update"), &desktop_, SLOT(Update(QDBusMessage))));
    }
    void cleanupTestCase() { QDBusConnection::disconnectFromBus(kDesktopSide); }

    void init() {
        dialogs_ = {};
        factory_ = std::make_unique<TFakeComponentFactory>();
        form_ = std::make_unique<TWatchedForm>(nullptr, *factory_, dialogs_);
        dir_ = std::make_unique<QTemporaryDir>();
        QVERIFY(dir_->isValid());
        QVERIFY(SyncWithDesktopSide(side_));  // nothing of an earlier test left on its way
        desktop_.notices.clear();
        desktop_.updates.clear();
        desktop_.capabilities.clear();
        fileManager_.shown.clear();
    }
    void cleanup() {
        side_.unregisterService(kNotifications);
        form_.reset();
        factory_.reset();
        // QTemporaryDir removes by names it has read as UTF-8: a name that is none (the odd
        // source's output) would stay, and its folder with it. Removed by their bytes first.
        std::error_code ignored;
        if (dir_) std::filesystem::remove_all(dir_->path().toStdString(), ignored);
        dir_.reset();
    }

    // A batch that ran long ends while the user looks elsewhere: one notification, whose counts
    // are the files' real outcomes. Short batches, and ones the user watches end, are not told.
    void notificationAtTheEnd_data() {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<bool>("deleting");
        QTest::addColumn<QString>("actAt");     // at this file's turn the clock jumps, and...
        QTest::addColumn<qint64>("elapsedMs");  // ...shows the batch this old,
        QTest::addColumn<bool>("watched");      // the user turns to the window, or away from it,
        QTest::addColumn<bool>("cancel");       // and perhaps clicks Cancel
        QTest::addColumn<bool>("service");      // a notification service listens
        QTest::addColumn<int>("outputs");       // the .gz files made, each holding its source
        QTest::addColumn<QString>("summary");   // empty when no notification is due
        QTest::addColumn<QString>("body");

        // The stand-in component stores its input, so nothing is ever saved here.
        const QStringList three{"a", "folder/", "b"};
        QTest::newRow("long, away, a folder fails")
            << three << false << "b" << qint64(11000) << false << false << true << 2 << "Compression finished"
            << "2 files compressed, 0 bytes saved, 1 failed";
        QTest::newRow("long, away, deleting, a URI fails")
            << QStringList{"a", "sftp://host.example/x", "b"} << true << "b" << qint64(11000) << false << false << true
            << 2 << "Compression finished"
            << "2 files compressed, 0 bytes saved, 1 failed";
        QTest::newRow("long, away, one file") << QStringList{"a"} << false << "a" << qint64(60000) << false << false
                                              << true << 1 << "Compression finished"
                                              << "1 file compressed, 0 bytes saved";
        QTest::newRow("long, away, nothing compressed")
            << QStringList{"folder/", "sftp://host.example/x", "a"} << false << "a" << qint64(11000) << false << true
            << true << 0 << "Compression canceled"
            << "No files compressed, 2 failed; the rest left as they were";
        QTest::newRow("long, away, canceled") << QStringList{"a", "b", "c"} << false << "b" << qint64(11000) << false
                                              << true << true << 1 << "Compression canceled"
                                              << "1 file compressed, 0 bytes saved; the rest left as they were";
        QTest::newRow("ten seconds exactly")
            << three << false << "b" << qint64(10000) << false << false << true << 2 << ""
            << "";
        QTest::newRow("short, away") << three << false << "b" << qint64(2000) << false << false << true << 2 << ""
                                     << "";
        QTest::newRow("long, watched") << three << false << "b" << qint64(11000) << true << false << true << 2 << ""
                                       << "";
        QTest::newRow("long, away, no service")
            << three << false << "b" << qint64(11000) << false << false << false << 2 << ""
            << "";
    }
    void notificationAtTheEnd() {
        QFETCH(QStringList, items);
        QFETCH(bool, deleting);
        QFETCH(QString, actAt);
        QFETCH(qint64, elapsedMs);
        QFETCH(bool, watched);
        QFETCH(bool, cancel);
        QFETCH(bool, service);
        QFETCH(int, outputs);
        QFETCH(QString, summary);
        QFETCH(QString, body);
        if (service) QVERIFY(side_.registerService(kNotifications));
        const TItems made = MakeItems(*dir_, items);
        form_->CheckDelete->setChecked(deleting);
        std::int64_t now = 0;
        form_->Jobs().Desktop().SetClock([&] { return now; });
        QWidget elsewhere;
        bool acted = false, focusAsWanted = false;
        const std::string actPath = dir_->filePath(actAt).toStdString();
        form_->onFile = [&](const std::string& path) {
            if (path != actPath || acted) return;
            acted = true;
            now = elapsedMs;
            QWidget* front = watched ? static_cast<QWidget*>(form_.get()) : &elsewhere;
            front->show();
            front->activateWindow();
            focusAsWanted = QTest::qWaitForWindowActive(front) && form_->isActiveWindow() == watched;
            if (cancel) form_->CancelButtonClick();
        };

        QVERIFY(SendDrop(*form_, made.urls));
        RunPostedDrops(*form_);
        QVERIFY(SyncWithDesktopSide(side_));

        QVERIFY(acted);
        QVERIFY(focusAsWanted);
        int whole = 0;
        for (const auto& [path, bytes] : made.files)
            if (Exists(path + ".gz")) {
                QVERIFY(HoldsExactly(path + ".gz", bytes));
                ++whole;
            }
        QCOMPARE(whole, outputs);
        QCOMPARE(dialogs_.Kinds().count(QStringLiteral("error")), 0);
        if (summary.isEmpty()) {
            QCOMPARE(desktop_.notices.size(), std::size_t(0));
            return;
        }
        QCOMPARE(desktop_.notices.size(), std::size_t(1));
        const TDesktopSide::TNotice& notice = desktop_.notices[0];
        QCOMPARE(notice.appName, QString("WEMBLE"));
        QCOMPARE(notice.replacesId, 0u);
        QCOMPARE(notice.icon, QString("wemble"));
        QCOMPARE(notice.summary, summary);
        QCOMPARE(notice.body, body);
        QVERIFY(notice.actions.isEmpty());
        QCOMPARE(Plain(notice.hints.value("desktop-entry")).toString(), QString("io.github.wemble.wemble"));
        QCOMPARE(notice.timeout, -1);
    }

    // The launcher shows the whole batch's progress by bytes, only rising, and loses it at the
    // end, a canceled batch's included.
    void launcherProgress_data() {
        QTest::addColumn<QStringList>("items");
        QTest::addColumn<bool>("deleting");
        QTest::addColumn<QString>("cancelAt");  // empty: the batch runs to its end
        // How much later each reading of the clock is: 0 holds every showing but the first.
        QTest::addColumn<qint64>("clockStep");
        // A small file first makes the estimate of the big one after it far too low, until it opens.
        const QStringList three{"small:1000", "big:3000000", "last:1000"};
        QTest::newRow("whole") << QStringList{"small:1000", "big:3000000", "folder/", "last:1000"} << false << ""
                               << qint64(1000);
        QTest::newRow("deleting") << three << true << "" << qint64(1000);
        QTest::newRow("canceled") << three << false << "big" << qint64(1000);
        QTest::newRow("clock stands still") << three << false << "" << qint64(0);
    }
    void launcherProgress() {
        QFETCH(QStringList, items);
        QFETCH(bool, deleting);
        QFETCH(QString, cancelAt);
        QFETCH(qint64, clockStep);
        const TItems made = MakeItems(*dir_, items);
        form_->CheckDelete->setChecked(deleting);
        std::int64_t now = 0;
        form_->Jobs().Desktop().SetClock([&] { return now += clockStep; });
        const std::string cancelPath = cancelAt.isEmpty() ? std::string() : dir_->filePath(cancelAt).toStdString();
        form_->onFile = [&](const std::string& path) {
            if (path == cancelPath) form_->CancelButtonClick();
        };

        QVERIFY(SendDrop(*form_, made.urls));
        RunPostedDrops(*form_);
        QVERIFY(SyncWithDesktopSide(side_));

        const auto& updates = desktop_.updates;
        QVERIFY(updates.size() >= 2);
        // The first showing goes at once, the others when the pace allows, the clear in any case.
        if (clockStep == 0) QCOMPARE(updates.size(), std::size_t(2));
        double before = 0;
        for (std::size_t i = 0; i < updates.size(); ++i) {
            const auto& update = updates[i];
            QCOMPARE(update.uri, QString("application://io.github.wemble.wemble.desktop"));
            QVERIFY(update.properties.value("progress").canConvert<double>());
            const double progress = update.properties.value("progress").toDouble();
            const bool last = i + 1 == updates.size();
            // Each showing moves it on; only the clear may repeat where it got.
            const bool onward = i == 0 || progress > before || (last && progress == before);
            QVERIFY2(onward && progress >= before && progress <= 1.0,
                     qPrintable(QString("update %1: %2 after %3").arg(i).arg(progress).arg(before)));
            before = progress;
            QCOMPARE(update.properties.value("progress-visible").toBool(), !last);
        }
        // A canceled batch is cleared where it was last shown, before the file it stopped in; a
        // whole one at its end.
        const double shown = updates[updates.size() - 2].properties.value("progress").toDouble();
        QCOMPARE(updates.back().properties.value("progress").toDouble(), cancelAt.isEmpty() ? 1.0 : shown);
        if (!cancelAt.isEmpty()) {
            QVERIFY2(shown < 0.5, qPrintable(QString::number(shown)));
            return;
        }
        for (const auto& [path, bytes] : made.files) QVERIFY(HoldsExactly(path + ".gz", bytes));
    }

    // The notification's words, for every shape of outcome.
    void words_data() {
        QTest::addColumn<uint>("compressed");
        QTest::addColumn<uint>("failed");
        QTest::addColumn<bool>("canceled");
        QTest::addColumn<quint64>("sourceBytes");
        QTest::addColumn<quint64>("outputBytes");
        QTest::addColumn<QString>("summary");
        QTest::addColumn<QString>("body");
        QTest::newRow("some of each") << 3u << 1u << false << quint64(300'000'000) << quint64(87'654'321)
                                      << "Compression finished"
                                      << "3 files compressed, 212 MB saved, 1 failed";
        QTest::newRow("one") << 1u << 0u << false << quint64(5000) << quint64(1200) << "Compression finished"
                             << "1 file compressed, 3.8 kB saved";
        QTest::newRow("outputs bigger than their sources") << 2u << 0u << false << quint64(1000) << quint64(1040)
                                                           << "Compression finished"
                                                           << "2 files compressed, 0 bytes saved";
        QTest::newRow("none") << 0u << 0u << false << quint64(0) << quint64(0) << "Compression finished"
                              << "No files compressed";
        QTest::newRow("all failed") << 0u << 2u << false << quint64(0) << quint64(0) << "Compression finished"
                                    << "No files compressed, 2 failed";
        QTest::newRow("canceled") << 2u << 0u << true << quint64(2'400'000'000) << quint64(10) << "Compression canceled"
                                  << "2 files compressed, 2.4 GB saved; the rest left as they were";
        QTest::newRow("canceled after a failure")
            << 1u << 1u << true << quint64(100) << quint64(99) << "Compression canceled"
            << "1 file compressed, 1 byte saved, 1 failed; the rest left as they were";
    }
    void words() {
        QFETCH(uint, compressed);
        QFETCH(uint, failed);
        QFETCH(bool, canceled);
        QFETCH(quint64, sourceBytes);
        QFETCH(quint64, outputBytes);
        QFETCH(QString, summary);
        QFETCH(QString, body);
        const TBatchTally tally{compressed, failed, canceled, sourceBytes, outputBytes};
        QCOMPARE(tally.Summary(), summary);
        QCOMPARE(tally.Body(), body);
    }

    // Sizes as file managers show them: powers of 1000, three figures, never 1000 of a unit.
    void sizeText_data() {
        QTest::addColumn<quint64>("bytes");
        QTest::addColumn<QString>("text");
        const std::pair<quint64, const char*> rows[] = {
            {0, "0 bytes"},          {1, "1 byte"},          {999, "999 bytes"},      {1000, "1.0 kB"},
            {9949, "9.9 kB"},        {9950, "10 kB"},        {999'499, "999 kB"},     {999'500, "1.0 MB"},
            {212'345'679, "212 MB"}, {2'449'999'999, "2.4 GB"}, {18'446'744'073'709'551'615ull, "18 EB"},
        };
        for (const auto& [bytes, text] : rows) QTest::newRow(text) << bytes << QString(text);
    }
    void sizeText() {
        QFETCH(quint64, bytes);
        QFETCH(QString, text);
        QCOMPARE(TBatchTally::SizeText(bytes), text);
    }

    // The notification tells what the outputs saved against their sources, and where the service
    // offers actions it has "Show in Folder": chosen, the file manager is asked to show the
    // outputs, once for each folder with that folder's outputs (Thunar and Nautilus open a window
    // for every URI of a call). Only our notification's own action does that, and not once it has
    // closed.
    void showInFolder_data() {
        QTest::addColumn<bool>("offered");  // the service offers actions
        QTest::addColumn<QString>("then");  // what the service sends before the user's choice
        QTest::addColumn<bool>("shown");    // the file manager is asked to show the outputs
        QTest::newRow("chosen") << true << "" << true;
        QTest::newRow("another notification's action, then ours") << true << "other" << true;
        QTest::newRow("closed before") << true << "closed" << false;
        QTest::newRow("no actions offered") << false << "" << false;
    }
    void showInFolder() {
        QFETCH(bool, offered);
        QFETCH(QString, then);
        QFETCH(bool, shown);
        desktop_.capabilities = offered ? QStringList{"body", "actions"} : QStringList{"body"};
        QVERIFY(side_.registerService(kNotifications));
        // Sources as the batch met them: a big one whose output is small, one that told no size (in
        // a folder below), one whose name is no UTF-8; each output as the jobs left it.
        QVERIFY(QDir(dir_->path()).mkdir("sub"));
        const std::string big = dir_->filePath("big").toStdString();
        const std::string unsized = dir_->filePath("sub/unsized").toStdString();
        const std::string odd = dir_->filePath("odd").toStdString() + "\xff name";
        const std::pair<std::string, std::uint64_t> sources[] = {{big, 50'000}, {unsized, 0}, {odd, 3000}};
        std::int64_t now = 0;
        TBatchDesktop batch;
        batch.SetClock([&] { return now; });
        batch.Starts();
        std::uint32_t index = 0;
        for (const auto& [path, size] : sources) {
            batch.ItemStarts(index++, 3);
            batch.SourceStarts(path, size);
            MakeFile(path + ".gz", path == odd ? 1000 : 300);
            batch.FileCompressed(path);
        }
        now = 11000;
        batch.Ends(false, false);
        QVERIFY(QTest::qWaitFor([&] { return !desktop_.notices.empty(); }));
        QVERIFY(SyncWithDesktopSide(side_));
        QCOMPARE(desktop_.notices.size(), std::size_t(1));
        const TDesktopSide::TNotice& notice = desktop_.notices[0];
        QCOMPARE(notice.summary, QString("Compression finished"));
        // 50 000 + 3000 read, 300 + 1000 written: the source of no size and its output are left out.
        QCOMPARE(notice.body, QString("3 files compressed, 52 kB saved"));
        QCOMPARE(notice.actions, offered ? QStringList({"show-in-folder", "Show in Folder"}) : QStringList());
        const uint id = static_cast<uint>(desktop_.notices.size());

        const auto signal = [&](const QString& name, const QList<QVariant>& arguments) {
            QDBusMessage message = QDBusMessage::createSignal(QStringLiteral("/org/freedesktop/Notifications"),
                                                              kNotifications, name);
            message.setArguments(arguments);
            QVERIFY(side_.send(message));
        };
        if (then == "other") {
            signal("ActionInvoked", {id + 1, QString("show-in-folder")});
            signal("ActionInvoked", {id, QString("default")});
        }
        if (then == "closed") signal("NotificationClosed", {id, 2u});
        signal("ActionInvoked", {id, QString("show-in-folder")});
        if (shown) QVERIFY(QTest::qWaitFor([&] { return !fileManager_.shown.empty(); }));
        // Each round trip has the program take what the side sent before it, and send what it made of it.
        QVERIFY(SyncWithDesktopSide(side_));
        QVERIFY(SyncWithDesktopSide(side_));
        QCOMPARE(fileManager_.shown.size(), std::size_t(shown ? 2 : 0));
        if (!shown) return;
        // The folder of the first output first, each call with its folder's outputs in their order.
        const auto hex = [](const std::string& path) { return QString::fromLatin1(QByteArray::fromStdString(path).toHex()); };
        const std::vector<QStringList> folders = {{hex(big + ".gz"), hex(odd + ".gz")}, {hex(unsized + ".gz")}};
        for (std::size_t call = 0; call < folders.size(); ++call) {
            QStringList paths;
            for (const QString& uri : fileManager_.shown[call]) {
                const QUrl url(uri, QUrl::StrictMode);
                QVERIFY2(url.isValid() && url.scheme() == "file" && url.host().isEmpty(), qPrintable(uri));
                paths << hex(QByteArray::fromPercentEncoding(url.path(QUrl::FullyEncoded).toLatin1()).toStdString());
            }
            QCOMPARE(paths, folders[call]);
        }
    }

    // How the outputs are asked to be shown, by the file manager that answers: at most one window a
    // folder, and each folder's outputs all selected where one window can hold them.
    void showItemsCalls_data() {
        QTest::addColumn<QString>("manager");  // its process's name
        QTest::addColumn<QString>("calls");    // each call's URIs, calls apart by " | "
        QTest::newRow("Thunar") << "thunar" << "file:///a/1.gz | file:///b/2.gz";
        QTest::newRow("Nautilus") << "nautilus" << "file:///a/1.gz | file:///b/2.gz";
        QTest::newRow("Dolphin") << "dolphin" << "file:///a/1.gz file:///a/3.gz | file:///b/2.gz";
        QTest::newRow("Nemo") << "nemo" << "file:///a/1.gz file:///a/3.gz | file:///b/2.gz";
        QTest::newRow("Caja") << "caja" << "file:///a/1.gz file:///a/3.gz | file:///b/2.gz";
        QTest::newRow("one not known") << "" << "file:///a/1.gz file:///a/3.gz | file:///b/2.gz";
    }
    void showItemsCalls() {
        QFETCH(QString, manager);
        QFETCH(QString, calls);
        const QStringList uris{"file:///a/1.gz", "file:///b/2.gz", "file:///a/3.gz"};
        QStringList made;
        for (const QStringList& call : TDesktopBus::ShowItemsCalls(uris, TDesktopBus::OpensWindowPerItem(manager)))
            made << call.join(' ');
        QCOMPARE(made.join(" | "), calls);
    }

    // The estimate by bytes, step by step: "i1/3" item 1 of 3 starts, "s500" its source of 500
    // bytes opens, "r0.5" half of it is read, "=0.25" the estimate is then a quarter.
    void estimate_data() {
        QTest::addColumn<QString>("steps");
        QTest::newRow("items to come as big as the average") << "i0/2 s1000 r0.5 =0.25 r1 =0.5 i1/2 s1000 r1 =1";
        QTest::newRow("a bigger source later never takes it back")
            << "i0/2 s1000 r1 =0.5 i1/2 s3000 =0.5 r0.5 =0.625 r1 =1";
        QTest::newRow("a read-back after the reading does not take it back") << "i0/1 s1000 r0.8 =0.8 r0.2 =0.8";
        QTest::newRow("items that never open count among those seen")
            << "i0/3 i1/3 s1000 r1 =0.666666666667 i2/3 s500 r1 =1";
        QTest::newRow("empty sources go by the items") << "i0/4 s0 r1 =0.25 i1/4 =0.25 i2/4 s0 r1 =0.75";
        QTest::newRow("before the first item") << "=0";
    }
    void estimate() {
        QFETCH(QString, steps);
        TBatchBytes bytes;
        bytes.Start();
        for (const QString& step : steps.split(' ')) {
            const QString rest = step.mid(1);
            switch (step.at(0).toLatin1()) {
            case 'i':
                bytes.Item(rest.section('/', 0, 0).toUInt(), rest.section('/', 1).toUInt());
                break;
            case 's':
                bytes.Source(rest.toULongLong());
                break;
            case 'r':
                bytes.Reading(rest.toDouble());
                break;
            case '=': {
                const double value = bytes.Value();
                QVERIFY2(std::fabs(value - rest.toDouble()) < 1e-9,
                         qPrintable(QString("%1 at %2").arg(value).arg(step)));
                break;
            }
            default:
                QFAIL(qPrintable("unknown step " + step));
            }
        }
    }
};

// With no session bus at all, a long batch that ends unwatched runs and ends as any other.
class TWithoutBusTest : public QObject {
    Q_OBJECT

private slots:
    void batchAsEver() {
        QVERIFY2(!QDBusConnection::sessionBus().isConnected(), "run with no session bus to reach");
        TRecordingDialogs dialogs;
        TFakeComponentFactory factory;
        TWatchedForm form(nullptr, factory, dialogs);
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const TItems made = MakeItems(dir, {"a:300000", "folder/", "b"});
        std::int64_t now = 0;
        form.Jobs().Desktop().SetClock([&] { return now += 60000; });
        QWidget elsewhere;
        bool away = false;
        form.onFile = [&](const std::string&) {
            if (away) return;
            elsewhere.show();
            elsewhere.activateWindow();
            away = QTest::qWaitForWindowActive(&elsewhere) && !form.isActiveWindow();
        };
        QVERIFY(SendDrop(form, made.urls));
        RunPostedDrops(form);
        QVERIFY(away);
        for (const auto& [path, bytes] : made.files) QVERIFY(HoldsExactly(path + ".gz", bytes));
        QCOMPARE(dialogs.Kinds(), QStringList{"warning"});
        QVERIFY(!form.Jobs().Batch().Running());
        QVERIFY(form.CancelButton->isHidden());
    }
};

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    // "--without-bus" first: the test of a session without a bus; the rest goes to Qt Test.
    if (argc > 1 && std::strcmp(argv[1], "--without-bus") == 0) {
        argv[1] = argv[0];
        TWithoutBusTest test;
        return QTest::qExec(&test, argc - 1, argv + 1);
    }
    TDesktopTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "desktop_test.moc"
