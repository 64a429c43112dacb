// A click on the window's close box or on its Cancel button heard while a modal box blocks the window (X11).
#include "shell/blocked_window_watch.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdlib>
#include <cstring>

#include <xcb/xcb.h>

namespace {

// Waits for the server's reply; 0 when none came, which keeps the constructor from installing the
// filter.
std::uint32_t InternAtom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::char_traits<char>::length(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply) return 0;
    const std::uint32_t atom = reply->atom;
    std::free(reply);
    return atom;
}

// 0 when there is no reply or the server lacks the extension, so later checks can treat 0 as none.
std::uint8_t ExtensionOpcode(xcb_connection_t* connection, const char* name) {
    const xcb_query_extension_cookie_t cookie =
        xcb_query_extension(connection, static_cast<std::uint16_t>(std::char_traits<char>::length(name)), name);
    xcb_query_extension_reply_t* reply = xcb_query_extension_reply(connection, cookie, nullptr);
    if (!reply) return 0;
    const std::uint8_t opcode = reply->present ? reply->major_opcode : 0;
    std::free(reply);
    return opcode;
}

// XInput 2's button press as xcb hands it over: the protocol's device event, with xcb's full
// sequence number put in after its first 32 bytes.
constexpr std::uint16_t kInputButtonPress = 4;
constexpr std::size_t kInputDetailAt = 16, kInputEventAt = 24, kInputEventXAt = 44, kInputEventYAt = 48;

// memcpy because the offset need not be aligned for a 32-bit read.
std::uint32_t Card32At(const void* event, std::size_t offset) {
    std::uint32_t value;
    std::memcpy(&value, static_cast<const char*>(event) + offset, sizeof value);
    return value;
}

// A 16.16 fixed-point coordinate.
double Fixed1616At(const void* event, std::size_t offset) {
    // The cast keeps a press left of or above the window negative; for example, 98304 / 65536
    // gives 1.5.
    return static_cast<std::int32_t>(Card32At(event, offset)) / 65536.0;
}

}  // namespace

// Installs the filter only on X11 and only once both atoms are known; with no XInput opcode, core
// button presses are still heard but XInput ones are skipped.
TBlockedWindowWatch::TBlockedWindowWatch(QWidget& window, QWidget& cancel, std::function<void()> closed,
                                         std::function<void()> cancelClicked)
    : window_(&window), cancel_(&cancel), closed_(std::move(closed)), cancelClicked_(std::move(cancelClicked)) {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = application ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return;
    protocolsAtom_ = InternAtom(connection, "WM_PROTOCOLS");
    deleteWindowAtom_ = InternAtom(connection, "WM_DELETE_WINDOW");
    inputExtension_ = ExtensionOpcode(connection, "XInputExtension");
    if (protocolsAtom_ && deleteWindowAtom_) QCoreApplication::instance()->installNativeEventFilter(this);
}

// Guarded because the watch may outlive the application object.
TBlockedWindowWatch::~TBlockedWindowWatch() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool TBlockedWindowWatch::OnCancel(double x, double y) const {
    if (!cancel_ || !cancel_->isVisible() || !cancel_->isEnabled()) return false;
    // The event's coordinates are device pixels and widget geometry is logical: with ratio 2, a
    // press at (300, 100) is tested as (150, 50) against Cancel's rectangle mapped into the
    // window.
    const qreal ratio = window_->devicePixelRatioF();
    const QRect area(cancel_->mapTo(window_.data(), QPoint(0, 0)), cancel_->size());
    return area.contains(QPointF(x / ratio, y / ratio).toPoint());
}

bool TBlockedWindowWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || !window_) return false;
    // With no box waiting Qt hands the request or the click to the window itself.
    if (!QApplication::activeModalWidget()) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    // Events are matched against the top-level's native X window, the one the window manager and
    // the server address.
    const auto ours = static_cast<xcb_window_t>(window_->internalWinId());
    // Masking drops the bit that marks a sent event, so a WM_DELETE_WINDOW the window manager
    // sends still matches.
    switch (event->response_type & 0x7f) {
    case XCB_CLIENT_MESSAGE: {
        const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
        // Only a 32-bit-format message has its atoms in data32, so any other format is ignored.
        if (client->format != 32 || client->type != protocolsAtom_ || client->data.data32[0] != deleteWindowAtom_ ||
            client->window != ours)
            return false;
        closed_();
        break;
    }
    case XCB_BUTTON_PRESS: {
        const auto* press = reinterpret_cast<const xcb_button_press_event_t*>(event);
        // detail 1 is the first button, so only left presses on this window count.
        if (press->event == ours && press->detail == 1 && OnCancel(press->event_x, press->event_y)) cancelClicked_();
        break;
    }
    case XCB_GE_GENERIC: {
        const auto* generic = reinterpret_cast<const xcb_ge_generic_event_t*>(event);
        if (!inputExtension_ || generic->extension != inputExtension_ || generic->event_type != kInputButtonPress)
            break;
        // The same test made on XInput's fields, read at the offsets set out above because xcb
        // gives no struct for them here.
        if (Card32At(event, kInputEventAt) == ours && Card32At(event, kInputDetailAt) == 1 &&
            OnCancel(Fixed1616At(event, kInputEventXAt), Fixed1616At(event, kInputEventYAt)))
            cancelClicked_();
        break;
    }
    default:
        break;
    }
    // Qt may go on with the event as it would have: it drops it.
    return false;
}
