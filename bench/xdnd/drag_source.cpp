// The XDND drag source: finding the target window, offering a URI list, serving the selection, the drop and its end.
#include "bench/xdnd/drag_source.h"

#include <X11/Xatom.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <optional>
#include <vector>

namespace xdnd {
namespace {

// The highest XDND version this source speaks; a drag uses the lower of this and the target's
// XdndAware version, and Begin refuses any version below 3.
constexpr long kXdndVersion = 5;

// The brace list fills TAtoms field by field, so this order must follow that struct's declaration
// order; passing False makes the server create any atom it does not have yet.
TAtoms InternAtoms(Display* dpy) {
    auto a = [dpy](const char* name) { return XInternAtom(dpy, name, False); };
    return {a("XdndAware"), a("XdndEnter"),    a("XdndPosition"),  a("XdndStatus"),     a("XdndLeave"),
            a("XdndDrop"),  a("XdndFinished"), a("XdndSelection"), a("XdndActionCopy"), a("text/uri-list"),
            a("TARGETS"),   a("_NET_WM_NAME"), a("UTF8_STRING"),   a("INCR")};
}

// The size of one part of a list sent in parts: well within the server's request limit (in
// 4-byte units) less the request's own header.
std::size_t IncrPart(Display* dpy) {
    // A zero extended size means the server has no BIG-REQUESTS, so the plain limit is used; for
    // 65535 units that is 262140 bytes, halved to 131070 for headroom and then capped to 65536.
    const long units = XExtendedMaxRequestSize(dpy) ? XExtendedMaxRequestSize(dpy) : XMaxRequestSize(dpy);
    return std::min<std::size_t>(static_cast<std::size_t>(units) * 4 / 2, 64 * 1024);
}

double MsSince(TClock::time_point start) {
    return std::chrono::duration<double, std::milli>(TClock::now() - start).count();
}

// Titles can come as WM_NAME or only as _NET_WM_NAME, depending on the toolkit.
bool HasTitle(const TConnection& x, Window w, const std::string& title) {
    // WM_NAME is tried first; a mismatch there still falls through to _NET_WM_NAME, which must be
    // typed UTF8_STRING and is read up to 1024 longs (4096 bytes).
    Display* dpy = x.Get();
    char* name = nullptr;
    if (XFetchName(dpy, w, &name) && name) {
        const bool match = title == name;
        XFree(name);
        if (match) return true;
    }
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, w, x.Atoms().netWmName, 0, 1024, False, x.Atoms().utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        const bool match = type == x.Atoms().utf8 && std::string(reinterpret_cast<char*>(data), count) == title;
        XFree(data);
        return match;
    }
    return false;
}

// IsViewable requires the window and all its ancestors to be mapped, so titled but hidden windows
// are passed over.
bool IsShown(Display* dpy, Window w) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(dpy, w, &attributes) && attributes.map_state == IsViewable;
}

// Depth-first search that returns the first match; XQueryTree lists children bottom to top, so
// walking the list backwards prefers the top-most window at each level.
Window FindBelow(const TConnection& x, Window parent, const std::string& title) {
    Window root, up, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(x.Get(), parent, &root, &up, &children, &count)) return None;
    Window found = None;
    // A child whose title matches but is not shown is searched below as well, and the loop stops
    // as soon as anything is found.
    for (unsigned int i = count; i-- > 0 && found == None;) {
        if (HasTitle(x, children[i], title) && IsShown(x.Get(), children[i]))
            found = children[i];
        else
            found = FindBelow(x, children[i], title);
    }
    if (children) XFree(children);
    return found;
}

// A present XdndAware that is not exactly one 32-bit atom yields no version, the same as a missing
// one.
std::optional<long> AwareVersion(const TConnection& x, Window w) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(x.Get(), w, x.Atoms().aware, 0, 1, False, AnyPropertyType, &type, &format, &count, &after,
                           &data) != Success ||
        !data)
        return std::nullopt;
    std::optional<long> version;
    if (type == XA_ATOM && format == 32 && count == 1)
        version = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
    return version;
}

void SendClientMessage(Display* dpy, Window to, Atom type, long l0, long l1, long l2, long l3, long l4) {
    XEvent event{};
    event.xclient.type = ClientMessage;
    event.xclient.display = dpy;
    event.xclient.window = to;
    event.xclient.message_type = type;
    event.xclient.format = 32;
    event.xclient.data.l[0] = l0;
    event.xclient.data.l[1] = l1;
    event.xclient.data.l[2] = l2;
    event.xclient.data.l[3] = l3;
    event.xclient.data.l[4] = l4;
    // With an empty event mask the X server delivers the event to the client that created `to`;
    // the flush sends it at once instead of waiting for the next read.
    XSendEvent(dpy, to, False, NoEventMask, &event);
    XFlush(dpy);
}

// A real server time, so the selection ownership and the conversion requests can be ordered by the target.
Time ServerTime(Display* dpy, Window w) {
    // Appending zero bytes still changes the property, so the server sends a PropertyNotify
    // carrying its current time; XWindowEvent blocks until that event arrives.
    Atom stamp = XInternAtom(dpy, "WEMBLE_XDND_TIME", False);
    // This replaces this client's event mask on `w`, which here is the fresh source window.
    XSelectInput(dpy, w, PropertyChangeMask);
    XChangeProperty(dpy, w, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    XWindowEvent(dpy, w, PropertyChangeMask, &event);
    return event.xproperty.time;
}

}  // namespace

TConnection::TConnection(const char* name) : display_(XOpenDisplay(name)) {
    // Atoms are interned only on a connection that opened; otherwise atoms_ keeps its default
    // value.
    if (display_) atoms_ = InternAtoms(display_);
}

TConnection::~TConnection() {
    if (display_) XCloseDisplay(display_);
}

Window FindByTitle(const TConnection& x, const std::string& title) {
    return FindBelow(x, DefaultRootWindow(x.Get()), title);
}

// Walks from `w` up through its ancestors, so a client window inside a window manager's frame
// still finds the frame or client that carries XdndAware; the root itself is never checked.
Window AwareWindowAt(const TConnection& x, Window w, long& version) {
    while (w != None) {
        if (auto v = AwareVersion(x, w)) {
            version = *v;
            return w;
        }
        Window root, parent, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(x.Get(), w, &root, &parent, &children, &count)) return None;
        if (children) XFree(children);
        if (parent == root) return None;
        w = parent;
    }
    return None;
}

Window WaitForAwareWindow(const TConnection& x, const std::string& title, Window window, TClock::time_point deadline,
                          long& version) {
    // A freshly started program needs a moment to map its window.
    while (true) {
        // A caller-given window skips the title search; either way at least one try is made before
        // the deadline is checked, then every 100 ms.
        const Window found = window != None ? window : FindByTitle(x, title);
        const Window target = found != None ? AwareWindowAt(x, found, version) : None;
        if (target != None || TClock::now() >= deadline) return target;
        usleep(100 * 1000);
    }
}

void AskToClose(const TConnection& x, Window w) {
    // WM_DELETE_WINDOW under WM_PROTOCOLS asks the window's program to close itself, as its close
    // button would.
    const Atom protocols = XInternAtom(x.Get(), "WM_PROTOCOLS", False);
    SendClientMessage(x.Get(), w, protocols, static_cast<long>(XInternAtom(x.Get(), "WM_DELETE_WINDOW", False)),
                      CurrentTime, 0, 0, 0);
}

std::string FileUri(const std::string& path) {
    std::string uri = "file://";
    static const char* kHex = "0123456789ABCDEF";
    for (unsigned char c : path) {
        if ((c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
            c == '_' || c == '~' || c == '/') {
            uri += static_cast<char>(c);
        } else {
            uri += '%';
            uri += kHex[c >> 4];
            uri += kHex[c & 15];
        }
    }
    return uri;
}

std::string AbsolutePath(const std::string& path) {
    if (!path.empty() && path[0] == '/') return path;
    // getcwd fails when the buffer is too short, so the buffer doubles until the path fits.
    std::vector<char> buffer(4096);
    while (!getcwd(buffer.data(), buffer.size())) buffer.resize(buffer.size() * 2);
    return std::string(buffer.data()) + "/" + path;
}

bool WaitForEvent(const TConnection& x, XEvent& event, TClock::time_point deadline) {
    while (true) {
        // Xlib may already hold read events in its queue that poll on the socket would not report,
        // so the queue is checked before waiting.
        if (XPending(x.Get())) {
            XNextEvent(x.Get(), &event);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - TClock::now()).count();
        if (left <= 0) return false;
        pollfd fd{x.Fd(), POLLIN, 0};
        // poll may return early or on data that is not yet a whole event; the loop checks the
        // queue and the time left again.
        poll(&fd, 1, static_cast<int>(left));
    }
}

// protocol_ is the lower of the target's version and kXdndVersion; Begin turns down anything below
// 3.
TDrag::TDrag(const TConnection& x, Window target, long version, std::string uriList, TLog log)
    : x_(x),
      target_(target),
      protocol_(version < kXdndVersion ? version : kXdndVersion),
      uriList_(std::move(uriList)),
      log_(std::move(log)) {}

TDrag::~TDrag() {
    // Destroying the owner window also gives up XdndSelection.
    if (source_ != None) {
        XDestroyWindow(x_.Get(), source_);
        XFlush(x_.Get());
    }
}

bool TDrag::Begin(std::string& whyNot) {
    if (protocol_ < 3) {
        whyNot = "target speaks XDND " + std::to_string(protocol_) + ", too old";
        return false;
    }
    Display* dpy = x_.Get();
    const Window root = DefaultRootWindow(dpy);
    // A 1x1 window off screen that is never mapped: it only owns the selection and names the
    // source in every message.
    source_ = XCreateSimpleWindow(dpy, root, -10, -10, 1, 1, 0, 0, 0);
    // The ownership and every later message carry this server time, and Serve refuses requests
    // stamped earlier.
    start_ = ServerTime(dpy, source_);
    XSetSelectionOwner(dpy, x_.Atoms().selection, source_, start_);
    if (XGetSelectionOwner(dpy, x_.Atoms().selection) != source_) {
        whyNot = "could not own XdndSelection";
        return false;
    }
    XWindowAttributes attributes;
    XGetWindowAttributes(dpy, target_, &attributes);
    Window child;
    XTranslateCoordinates(dpy, target_, root, attributes.width / 2, attributes.height / 2, &pointerX_, &pointerY_,
                          &child);
    // The version goes in the top byte of l1; bit 0 left clear says the types are in l2 to l4,
    // here only text/uri-list.
    SendClientMessage(dpy, target_, x_.Atoms().enter, static_cast<long>(source_), protocol_ << 24,
                      static_cast<long>(x_.Atoms().uriList), None, None);
    Position();
    offeredAt_ = TClock::now();
    return true;
}

void TDrag::Position() {
    SendClientMessage(x_.Get(), target_, x_.Atoms().position, static_cast<long>(source_), 0,
                      (static_cast<long>(pointerX_) << 16) | pointerY_, static_cast<long>(start_),
                      static_cast<long>(x_.Atoms().actionCopy));
}

void TDrag::Serve(const XSelectionRequestEvent& request) {
    Display* dpy = x_.Get();
    const TAtoms& atoms = x_.Atoms();
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = dpy;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    // A requestor that names no property gets the reply in a property named after the target, as
    // the ICCCM allows for older clients.
    const Atom property = request.property != None ? request.property : request.target;
    // Any request not for XdndSelection or stamped before start_ gets a SelectionNotify with
    // property None, which refuses it.
    const bool inTime = request.time == CurrentTime || request.time >= start_;
    if (request.selection == atoms.selection && inTime) {
        // Only one INCR transfer is tracked: a second large request replaces incr_ and drops the
        // first.
        if (request.target == atoms.uriList && uriList_.size() > IncrPart(dpy)) {
            XSelectInput(dpy, request.requestor, PropertyChangeMask);
            const long lowerBound = static_cast<long>(uriList_.size());
            // INCR's value is a lower bound of the total size; watching the requestor's property
            // changes lets ContinueIncr see each time a part has been read and deleted.
            XChangeProperty(dpy, request.requestor, property, atoms.incr, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&lowerBound), 1);
            incr_ = {request.requestor, property, 0, true};
            reply.xselection.property = property;
        } else if (request.target == atoms.uriList) {
            XChangeProperty(dpy, request.requestor, property, atoms.uriList, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(uriList_.data()), static_cast<int>(uriList_.size()));
            reply.xselection.property = property;
        } else if (request.target == atoms.targets) {
            const Atom targets[] = {atoms.targets, atoms.uriList};
            XChangeProperty(dpy, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(targets), 2);
            reply.xselection.property = property;
        }
    }
    if (log_) {
        char* targetName = XGetAtomName(dpy, request.target);
        log_(std::string("selection request for ") + (targetName ? targetName : "?") + ": " +
             (reply.xselection.property != None ? "served" : "refused"));
        if (targetName) XFree(targetName);
    }
    XSendEvent(dpy, request.requestor, False, NoEventMask, &reply);
    XFlush(dpy);
}

void TDrag::ContinueIncr(const XPropertyEvent& event) {
    if (!incr_.active || event.window != incr_.requestor || event.atom != incr_.property ||
        event.state != PropertyDelete)
        return;
    Display* dpy = x_.Get();
    // Each deletion by the requestor sends the next part; once everything is sent, a part of 0
    // bytes marks the end. A 150000-byte list in 65536-byte parts goes as 65536, 65536, 18928,
    // then 0.
    const std::size_t part = std::min(IncrPart(dpy), uriList_.size() - incr_.sent);
    XChangeProperty(dpy, incr_.requestor, incr_.property, x_.Atoms().uriList, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(uriList_.data() + incr_.sent), static_cast<int>(part));
    incr_.sent += part;
    if (part == 0) {
        incr_.active = false;
        XSelectInput(dpy, incr_.requestor, NoEventMask);
    }
    XFlush(dpy);
}

void TDrag::Handle(const XEvent& event) {
    const TAtoms& atoms = x_.Atoms();
    if (event.type == SelectionRequest) {
        Serve(event.xselectionrequest);
        return;
    }
    if (event.type == PropertyNotify) {
        ContinueIncr(event.xproperty);
        return;
    }
    // XDND messages carry the sender's window in l[0], so messages from any window other than the
    // target are ignored.
    if (event.type != ClientMessage || static_cast<Window>(event.xclient.data.l[0]) != target_) return;
    if (event.xclient.message_type == atoms.status && state_ == TState::Offered) {
        // Bit 0 of l1 in XdndStatus means the target will accept the drop.
        if (!(event.xclient.data.l[1] & 1)) {
            // Not accepted yet: the target may still be deciding, so ask again as a moving pointer would.
            usleep(50 * 1000);
            Position();
            return;
        }
        if (log_) {
            char text[64];
            std::snprintf(text, sizeof text, "XdndStatus accepted after %.1f ms", MsSince(offeredAt_));
            log_(text);
        }
        SendClientMessage(x_.Get(), target_, atoms.drop, static_cast<long>(source_), 0, static_cast<long>(start_), 0,
                          0);
        state_ = TState::Dropped;
        droppedAt_ = TClock::now();
    } else if (event.xclient.message_type == atoms.finished && state_ != TState::Finished &&
               state_ != TState::Rejected) {
        finishedAt_ = TClock::now();
        // A finish before any drop was sent ends the drag as rejected, marked early and not
        // logged.
        if (state_ == TState::Offered) {
            finishedEarly_ = true;
            state_ = TState::Rejected;
            return;
        }
        // The accept bit in XdndFinished exists only from version 5, so older targets count every
        // finish as accepted.
        const bool accepted = protocol_ < 5 || (event.xclient.data.l[1] & 1);
        state_ = accepted ? TState::Finished : TState::Rejected;
        if (log_) {
            char text[96];
            std::snprintf(text, sizeof text, "XdndFinished after %.1f ms (%s)", MsSince(droppedAt_),
                          accepted ? "accepted" : "rejected");
            log_(text);
        }
    }
}

// XdndLeave withdraws the offer from the target.
void TDrag::Leave() { SendClientMessage(x_.Get(), target_, x_.Atoms().leave, static_cast<long>(source_), 0, 0, 0, 0); }

}  // namespace xdnd
