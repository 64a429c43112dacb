// Hears a click on a window's close box while a modal box blocks that window.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>

// Qt drops a close request for a window that a modal box blocks, so a click on the window's
// close box while a warning waits would be lost. On X11 the request is a WM_DELETE_WINDOW
// message from the window manager; this filter sees it before Qt drops it and calls `closed`.
// Requests Qt delivers itself (no box waiting) are left to the window's closeEvent. Where the
// platform is not X11 the watch stays idle, and has no need to act: Qt's Wayland plugin turns a
// compositor's close into QWindow::close on the window, which a modal box lets through, so the
// window's closeEvent hears it there even while a box waits.
class TCloseBoxWatch final : public QAbstractNativeEventFilter {
public:
    TCloseBoxWatch(QWidget& window, std::function<void()> closed);
    ~TCloseBoxWatch() override;
    TCloseBoxWatch(const TCloseBoxWatch&) = delete;
    TCloseBoxWatch& operator=(const TCloseBoxWatch&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    QPointer<QWidget> window_;
    std::function<void()> closed_;
    std::uint32_t protocolsAtom_ = 0;
    std::uint32_t deleteWindowAtom_ = 0;
};
