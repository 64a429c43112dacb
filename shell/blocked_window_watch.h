// Hears a click on a window's close box, or on its Cancel button, while a modal box blocks that window.
#pragma once

#include <QAbstractNativeEventFilter>
#include <QPointer>
#include <QWidget>

#include <cstdint>
#include <functional>

// Qt drops a close request and every click for a window that a modal box blocks, so a click on
// the window's close box or on its Cancel button while a warning waits would be lost, and with
// it the user's way out of a batch whose files keep failing, one box after another. On X11 the
// close request is a WM_DELETE_WINDOW message from the window manager and a click is a button
// press (XInput 2's, where Qt asked the server for those); this filter sees them before Qt drops
// them and calls `closed` or `cancelClicked`. What Qt delivers itself (no box waiting) is left to
// the window. Where the platform is not X11 the watch stays idle: Qt's Wayland plugin turns a
// compositor's close into QWindow::close on the window, which a modal box lets through, so the
// window's closeEvent hears it there even while a box waits; Cancel is then reached by Escape on
// the box.
class TBlockedWindowWatch final : public QAbstractNativeEventFilter {
public:
    TBlockedWindowWatch(QWidget& window, QWidget& cancel, std::function<void()> closed,
                        std::function<void()> cancelClicked);
    ~TBlockedWindowWatch() override;
    TBlockedWindowWatch(const TBlockedWindowWatch&) = delete;
    TBlockedWindowWatch& operator=(const TBlockedWindowWatch&) = delete;

    bool nativeEventFilter(const QByteArray& eventType, void* message, qintptr* result) override;

private:
    // Whether a press of the first button at `x`, `y` (the window's own pixels) lands on Cancel.
    bool OnCancel(double x, double y) const;

    QPointer<QWidget> window_;
    QPointer<QWidget> cancel_;
    std::function<void()> closed_;
    std::function<void()> cancelClicked_;
    std::uint32_t protocolsAtom_ = 0;
    std::uint32_t deleteWindowAtom_ = 0;
    std::uint8_t inputExtension_ = 0;  // XInput's major opcode; 0 when the server has none
};
