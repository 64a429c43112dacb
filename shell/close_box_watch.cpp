// A click on the window's close box heard while a modal box blocks the window (X11).
#include "shell/close_box_watch.h"

#include <QApplication>
#include <QCoreApplication>
#include <QGuiApplication>

#include <cstdlib>

#include <xcb/xcb.h>

namespace {

std::uint32_t InternAtom(xcb_connection_t* connection, const char* name) {
    const xcb_intern_atom_cookie_t cookie =
        xcb_intern_atom(connection, 0, static_cast<std::uint16_t>(std::char_traits<char>::length(name)), name);
    xcb_intern_atom_reply_t* reply = xcb_intern_atom_reply(connection, cookie, nullptr);
    if (!reply) return 0;
    const std::uint32_t atom = reply->atom;
    std::free(reply);
    return atom;
}

}  // namespace

TCloseBoxWatch::TCloseBoxWatch(QWidget& window, std::function<void()> closed)
    : window_(&window), closed_(std::move(closed)) {
    auto* application = qobject_cast<QGuiApplication*>(QCoreApplication::instance());
    auto* x11 = application ? application->nativeInterface<QNativeInterface::QX11Application>() : nullptr;
    xcb_connection_t* connection = x11 ? x11->connection() : nullptr;
    if (!connection) return;
    protocolsAtom_ = InternAtom(connection, "WM_PROTOCOLS");
    deleteWindowAtom_ = InternAtom(connection, "WM_DELETE_WINDOW");
    if (protocolsAtom_ && deleteWindowAtom_) QCoreApplication::instance()->installNativeEventFilter(this);
}

TCloseBoxWatch::~TCloseBoxWatch() {
    if (QCoreApplication::instance()) QCoreApplication::instance()->removeNativeEventFilter(this);
}

bool TCloseBoxWatch::nativeEventFilter(const QByteArray& eventType, void* message, qintptr*) {
    if (eventType != "xcb_generic_event_t" || !window_) return false;
    const auto* event = static_cast<const xcb_generic_event_t*>(message);
    if ((event->response_type & 0x7f) != XCB_CLIENT_MESSAGE) return false;
    const auto* client = reinterpret_cast<const xcb_client_message_event_t*>(event);
    if (client->format != 32 || client->type != protocolsAtom_ || client->data.data32[0] != deleteWindowAtom_)
        return false;
    if (client->window != static_cast<xcb_window_t>(window_->internalWinId())) return false;
    // With no box waiting Qt hands the request to the window as a close event.
    if (!QApplication::activeModalWidget()) return false;
    closed_();
    // Qt may go on with the message as it would have: it drops it.
    return false;
}
