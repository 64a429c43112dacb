// The way out of a batch whose every file fails: a warning box comes for each, and Cancel, Escape
// or the window's close box, given by real input while the boxes keep coming, ends the flood
// within one more box. Runs on X11 (an Xvfb of its own), as the input must reach the window as a
// user's does: through the server, past the modal box.
#include "shell_fixtures.h"

#include <QAbstractNativeEventFilter>
#include <QApplication>
#include <QMessageBox>
#include <QProcess>
#include <QPushButton>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <xcb/xcb.h>

#include <cstring>
#include <memory>

namespace {

xcb_connection_t* Connection() {
    auto* x11 = qApp->nativeInterface<QNativeInterface::QX11Application>();
    return x11 ? x11->connection() : nullptr;
}

xcb_atom_t Atom(const char* name) {
    xcb_connection_t* connection = Connection();
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(
        connection, xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::strlen(name)), name), nullptr);
    const xcb_atom_t atom = reply ? reply->atom : xcb_atom_t{XCB_ATOM_NONE};
    std::free(reply);
    return atom;
}

// A client message to `window` through the server, as another client sends it.
void SendClientMessage(QWidget& window, xcb_atom_t type, xcb_atom_t first) {
    xcb_client_message_event_t event{};
    event.response_type = XCB_CLIENT_MESSAGE;
    event.format = 32;
    event.window = static_cast<xcb_window_t>(window.winId());
    event.type = type;
    event.data.data32[0] = first;
    event.data.data32[1] = XCB_CURRENT_TIME;
    xcb_send_event(Connection(), 0, event.window, XCB_EVENT_MASK_NO_EVENT, reinterpret_cast<const char*>(&event));
    xcb_flush(Connection());
}

// Sees a marker sent to the window after the user's input: the server delivers events in the
// order it takes them, so once the marker is here the input before it has been handled too.
class TMarkerWatch final : public QAbstractNativeEventFilter {
public:
    explicit TMarkerWatch(QWidget& window) : window_(window), marker_(Atom("WEMBLE_TEST_MARKER")) {
        qApp->installNativeEventFilter(this);
    }
    ~TMarkerWatch() override { qApp->removeNativeEventFilter(this); }

    // Returns once everything the server took before now has reached the program.
    bool Sync() {
        const int awaited = ++sent_;
        SendClientMessage(window_, marker_, static_cast<xcb_atom_t>(awaited));
        return QTest::qWaitFor([&] { return seen_ >= awaited; }, 30000);
    }

    bool nativeEventFilter(const QByteArray&, void* message, qintptr*) override {
        const auto* event = static_cast<const xcb_generic_event_t*>(message);
        if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
        const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
        if (client->type == marker_) seen_ = static_cast<int>(client->data.data32[0]);
        return client->type == marker_;
    }

private:
    QWidget& window_;
    xcb_atom_t marker_;
    int sent_ = 0, seen_ = 0;
};

bool XdoTool(const QStringList& arguments) { return QProcess::execute(QStringLiteral("xdotool"), arguments) == 0; }

// The real boxes, counted, with a hand that answers each once it is up.
class TCountedBoxes final : public IDialogs {
public:
    int warnings = 0;
    std::function<void(QMessageBox&, int)> answer;

    TWarningAnswer Warning(QWidget* parent, const QString& caption, const QString& text) override {
        const int number = ++warnings;
        AnswerWhenUp(number);
        return MessageBoxDialogs().Warning(parent, caption, text);
    }
    TQuestionAnswer Ask(const std::string& caption, const std::string& text) override {
        return MessageBoxDialogs().Ask(caption, text);
    }
    void Error(const QString& caption, const QString& text) override { MessageBoxDialogs().Error(caption, text); }
    void CloseWaiting() override { MessageBoxDialogs().CloseWaiting(); }

private:
    // From inside the box's own loop, once it is shown and has the keyboard.
    void AnswerWhenUp(int number) {
        QTimer::singleShot(10, qApp, [this, number] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || !box->isVisible() || !box->isActiveWindow()) {
                AnswerWhenUp(number);
                return;
            }
            answer(*box, number);
        });
    }
};

}  // namespace

class TFloodTest : public QObject {
    Q_OBJECT

private slots:
    void initTestCase() { QVERIFY2(Connection(), "the test runs on X11"); }

    void wayOut_data() {
        QTest::addColumn<QString>("gesture");
        QTest::newRow("Cancel") << "cancel";
        QTest::newRow("Escape") << "escape";
        QTest::newRow("close box") << "close";
    }
    void wayOut() {
        QFETCH(QString, gesture);
        TFakeComponentFactory factory;
        TCountedBoxes boxes;
        TWatchedForm form(nullptr, factory, boxes);
        form.move(0, 0);
        form.show();
        QVERIFY(QTest::qWaitForWindowExposed(&form));
        TMarkerWatch marker(form);
        // Every item fails to open: a box for each, one after another.
        QTemporaryDir dir;
        QList<QUrl> urls;
        for (int i = 0; i < 40; ++i) urls << FileUrl(dir.filePath(QStringLiteral("missing-%1").arg(i)).toStdString());

        constexpr int kGestureAt = 3;  // the box during which the user acts
        bool given = false;
        boxes.answer = [&](QMessageBox& box, int number) {
            if (number == kGestureAt) {
                if (gesture == "cancel") {
                    // The box stands over the window; the user moves it aside to reach Cancel.
                    box.move(form.frameGeometry().bottomLeft() + QPoint(0, 60));
                    QVERIFY(marker.Sync());
                    const QPoint centre = form.CancelButton->geometry().center();
                    given = XdoTool({"mousemove", "--window", QString::number(form.winId()),
                                     QString::number(centre.x()), QString::number(centre.y()), "click", "1"});
                } else if (gesture == "escape") {
                    given = XdoTool({"key", "Escape"});
                } else {
                    SendClientMessage(form, Atom("WM_PROTOCOLS"), Atom("WM_DELETE_WINDOW"));
                    given = true;
                }
                QVERIFY(marker.Sync());
                // Escape has closed the box; the others leave it to be answered.
                if (!box.isVisible()) return;
            }
            box.button(QMessageBox::Ok)->click();
        };
        QVERIFY(SendDrop(form, urls));
        RunPostedDrops(form);
        QVERIFY(given);
        QVERIFY2(boxes.warnings >= kGestureAt && boxes.warnings <= kGestureAt + 1,
                 qPrintable(QStringLiteral("%1 boxes, the gesture at the %2nd").arg(boxes.warnings).arg(kGestureAt)));
        QVERIFY(form.CancelButton->isHidden());
    }
};

int main(int argc, char** argv) {
    QApplication application(argc, argv);
    TFloodTest test;
    return QTest::qExec(&test, argc, argv);
}

#include "flood_test.moc"
