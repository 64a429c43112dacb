// An XDND drag source that drops files on another client's window as a file manager does; tests and benchmark share it.
#pragma once

#include <X11/Xlib.h>

#include <chrono>
#include <cstddef>
#include <functional>
#include <string>

namespace xdnd {

using TClock = std::chrono::steady_clock;

struct TAtoms {
    Atom aware, enter, position, status, leave, drop, finished, selection, actionCopy, uriList, targets, netWmName,
        utf8, incr;
};

// The connection to a display ($DISPLAY's when none is named), closed with the object.
class TConnection {
public:
    explicit TConnection(const char* name = nullptr);
    TConnection(const TConnection&) = delete;
    TConnection& operator=(const TConnection&) = delete;
    ~TConnection();

    explicit operator bool() const { return display_ != nullptr; }
    Display* Get() const { return display_; }
    const TAtoms& Atoms() const { return atoms_; }
    int Fd() const { return ConnectionNumber(display_); }

private:
    Display* display_ = nullptr;
    TAtoms atoms_{};
};

// The shown window titled `title`, topmost first, as a pointer over the screen would meet it; None when there is none.
Window FindByTitle(const TConnection& x, const std::string& title);
// The XdndAware window among `w` and its ancestors (a window manager's frame may sit in between), and its XDND
// version; None when there is none.
Window AwareWindowAt(const TConnection& x, Window w, long& version);
// Looks until `deadline` for the XdndAware window of `window`, or of the window titled `title` when `window` is None.
Window WaitForAwareWindow(const TConnection& x, const std::string& title, Window window, TClock::time_point deadline,
                          long& version);
// Asks `w` to close as a window manager does for a click on its close box.
void AskToClose(const TConnection& x, Window w);

// A file:// URI of an absolute path: its raw bytes, everything but unreserved characters and '/' percent-encoded.
std::string FileUri(const std::string& path);
// `path` made absolute against the working folder.
std::string AbsolutePath(const std::string& path);

// The next event, waiting for it until `deadline`; false when none came.
bool WaitForEvent(const TConnection& x, XEvent& event, TClock::time_point deadline);

// One drag of a URI list onto a target window, moved along by the events the caller hands it, so the caller can
// watch other things (files, clocks) while the target reads the list.
class TDrag {
public:
    enum class TState { Offered, Dropped, Finished, Rejected };
    // Each thing the source does, for a caller that logs it.
    using TLog = std::function<void(const std::string&)>;

    TDrag(const TConnection& x, Window target, long version, std::string uriList, TLog log = {});
    TDrag(const TDrag&) = delete;
    TDrag& operator=(const TDrag&) = delete;
    ~TDrag();

    // Owns the selection and offers the list over the middle of the target; false, with the reason, when the target
    // speaks too old an XDND or the selection cannot be had.
    bool Begin(std::string& whyNot);
    // One event of the connection: a selection request is served, an accepting XdndStatus answered with the drop
    // (a refusing one with the position again, as a moving pointer would), XdndFinished ends the drag.
    void Handle(const XEvent& event);
    // Gives the offer up, for a target that never accepted it.
    void Leave();

    TState State() const { return state_; }
    // When XdndDrop was sent, and when XdndFinished came.
    TClock::time_point DroppedAt() const { return droppedAt_; }
    TClock::time_point FinishedAt() const { return finishedAt_; }
    // Whether XdndFinished came before any drop was sent, which no sound target does.
    bool FinishedEarly() const { return finishedEarly_; }

private:
    void Position();
    void Serve(const XSelectionRequestEvent& request);
    // The next part of a list sent in parts, once the requestor has taken the last.
    void ContinueIncr(const XPropertyEvent& event);

    const TConnection& x_;
    Window target_;
    long protocol_;
    std::string uriList_;
    TLog log_;
    Window source_ = None;
    Time start_ = CurrentTime;
    int pointerX_ = 0, pointerY_ = 0;
    TState state_ = TState::Offered;
    TClock::time_point offeredAt_, droppedAt_, finishedAt_;
    bool finishedEarly_ = false;
    // A list longer than one request carries goes in parts, as file managers send large drops
    // (ICCCM's INCR): the requestor deletes the property after each part, and an empty one ends it.
    struct TIncr {
        Window requestor = None;
        Atom property = None;
        std::size_t sent = 0;
        bool active = false;
    } incr_;
};

}  // namespace xdnd
