// Test helper that drags files onto a window over XDND the way a file manager does, and reports when the drop was
// finished.
#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <algorithm>
#include <optional>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

constexpr long kXdndVersion = 5;

struct TAtoms {
    Atom aware, enter, position, status, leave, drop, finished, selection, actionCopy, uriList, targets, netWmName,
        utf8, incr;
};

TAtoms InternAtoms(Display* dpy) {
    auto a = [dpy](const char* name) { return XInternAtom(dpy, name, False); };
    return {a("XdndAware"), a("XdndEnter"),    a("XdndPosition"),  a("XdndStatus"),     a("XdndLeave"),
            a("XdndDrop"),  a("XdndFinished"), a("XdndSelection"), a("XdndActionCopy"), a("text/uri-list"),
            a("TARGETS"),   a("_NET_WM_NAME"), a("UTF8_STRING"),   a("INCR")};
}

double MsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// Titles can come as WM_NAME or only as _NET_WM_NAME, depending on the toolkit.
bool HasTitle(Display* dpy, const TAtoms& atoms, Window w, const std::string& title) {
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
    if (XGetWindowProperty(dpy, w, atoms.netWmName, 0, 1024, False, atoms.utf8, &type, &format, &count, &after,
                           &data) == Success &&
        data) {
        const bool match = type == atoms.utf8 && std::string(reinterpret_cast<char*>(data), count) == title;
        XFree(data);
        return match;
    }
    return false;
}

bool IsShown(Display* dpy, Window w) {
    XWindowAttributes attributes;
    return XGetWindowAttributes(dpy, w, &attributes) && attributes.map_state == IsViewable;
}

Window FindByTitle(Display* dpy, const TAtoms& atoms, Window parent, const std::string& title) {
    Window root, up, *children = nullptr;
    unsigned int count = 0;
    if (!XQueryTree(dpy, parent, &root, &up, &children, &count)) return None;
    Window found = None;
    // Topmost first, as a pointer over the screen would meet them.
    for (unsigned int i = count; i-- > 0 && found == None;) {
        if (HasTitle(dpy, atoms, children[i], title) && IsShown(dpy, children[i]))
            found = children[i];
        else
            found = FindByTitle(dpy, atoms, children[i], title);
    }
    if (children) XFree(children);
    return found;
}

std::optional<long> AwareVersion(Display* dpy, const TAtoms& atoms, Window w) {
    Atom type;
    int format;
    unsigned long count, after;
    unsigned char* data = nullptr;
    if (XGetWindowProperty(dpy, w, atoms.aware, 0, 1, False, AnyPropertyType, &type, &format, &count, &after, &data) !=
            Success ||
        !data)
        return std::nullopt;
    std::optional<long> version;
    if (type == XA_ATOM && format == 32 && count == 1)
        version = static_cast<long>(*reinterpret_cast<unsigned long*>(data));
    XFree(data);
    return version;
}

// The drop target is the XdndAware window among the found one and its ancestors, as a WM frame may sit in between.
Window AwareWindowAt(Display* dpy, const TAtoms& atoms, Window w, long& version) {
    while (w != None) {
        if (auto v = AwareVersion(dpy, atoms, w)) {
            version = *v;
            return w;
        }
        Window root, parent, *children = nullptr;
        unsigned int count = 0;
        if (!XQueryTree(dpy, w, &root, &parent, &children, &count)) return None;
        if (children) XFree(children);
        if (parent == root) return None;
        w = parent;
    }
    return None;
}

// file:// URIs carry the path's raw bytes: everything but unreserved characters and '/' is percent-encoded.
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
    std::vector<char> buffer(4096);
    while (!getcwd(buffer.data(), buffer.size())) buffer.resize(buffer.size() * 2);
    return std::string(buffer.data()) + "/" + path;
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
    XSendEvent(dpy, to, False, NoEventMask, &event);
    XFlush(dpy);
}

// A real server time, so the selection ownership and the conversion requests can be ordered by the target.
Time ServerTime(Display* dpy, Window w) {
    Atom stamp = XInternAtom(dpy, "WEMBLE_XDND_TIME", False);
    XSelectInput(dpy, w, PropertyChangeMask);
    XChangeProperty(dpy, w, stamp, XA_STRING, 8, PropModeAppend, nullptr, 0);
    XEvent event;
    XWindowEvent(dpy, w, PropertyChangeMask, &event);
    return event.xproperty.time;
}

bool WaitForEvent(Display* dpy, XEvent& event, Clock::time_point deadline) {
    while (true) {
        if (XPending(dpy)) {
            XNextEvent(dpy, &event);
            return true;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now()).count();
        if (left <= 0) return false;
        pollfd fd{ConnectionNumber(dpy), POLLIN, 0};
        poll(&fd, 1, static_cast<int>(left));
    }
}

// A list longer than one request may carry goes over in parts, as file managers send large drops
// (ICCCM's INCR): the requestor deletes the property after each part, and an empty part ends it.
struct TIncrTransfer {
    Window requestor = None;
    Atom property = None;
    std::size_t sent = 0;
    bool active = false;
};

std::size_t IncrChunk(Display* dpy) {
    // Well under the server's request limit (in 4-byte units), less the request's own header.
    const long maxRequest = XExtendedMaxRequestSize(dpy) ? XExtendedMaxRequestSize(dpy) : XMaxRequestSize(dpy);
    return std::min<std::size_t>(static_cast<std::size_t>(maxRequest) * 4 / 2, 64 * 1024);
}

// The next part of an INCR transfer, once the requestor has taken the last; whether it was ours.
bool ContinueIncr(Display* dpy, const TAtoms& atoms, const XPropertyEvent& event, const std::string& uriList,
                  TIncrTransfer& transfer) {
    if (!transfer.active || event.window != transfer.requestor || event.atom != transfer.property ||
        event.state != PropertyDelete)
        return false;
    const std::size_t part = std::min(IncrChunk(dpy), uriList.size() - transfer.sent);
    XChangeProperty(dpy, transfer.requestor, transfer.property, atoms.uriList, 8, PropModeReplace,
                    reinterpret_cast<const unsigned char*>(uriList.data() + transfer.sent), static_cast<int>(part));
    transfer.sent += part;
    if (part == 0) {
        transfer.active = false;
        XSelectInput(dpy, transfer.requestor, NoEventMask);
    }
    XFlush(dpy);
    return true;
}

void ServeSelection(Display* dpy, const TAtoms& atoms, const XSelectionRequestEvent& request,
                    const std::string& uriList, Time ownedSince, TIncrTransfer& transfer) {
    XEvent reply{};
    reply.xselection.type = SelectionNotify;
    reply.xselection.display = dpy;
    reply.xselection.requestor = request.requestor;
    reply.xselection.selection = request.selection;
    reply.xselection.target = request.target;
    reply.xselection.time = request.time;
    reply.xselection.property = None;
    const Atom property = request.property != None ? request.property : request.target;
    const bool inTime = request.time == CurrentTime || request.time >= ownedSince;
    if (request.selection == atoms.selection && inTime) {
        if (request.target == atoms.uriList && uriList.size() > IncrChunk(dpy)) {
            XSelectInput(dpy, request.requestor, PropertyChangeMask);
            const long lowerBound = static_cast<long>(uriList.size());
            XChangeProperty(dpy, request.requestor, property, atoms.incr, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(&lowerBound), 1);
            transfer = {request.requestor, property, 0, true};
            reply.xselection.property = property;
        } else if (request.target == atoms.uriList) {
            XChangeProperty(dpy, request.requestor, property, atoms.uriList, 8, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(uriList.data()), static_cast<int>(uriList.size()));
            reply.xselection.property = property;
        } else if (request.target == atoms.targets) {
            const Atom targets[] = {atoms.targets, atoms.uriList};
            XChangeProperty(dpy, request.requestor, property, XA_ATOM, 32, PropModeReplace,
                            reinterpret_cast<const unsigned char*>(targets), 2);
            reply.xselection.property = property;
        }
    }
    char* targetName = XGetAtomName(dpy, request.target);
    std::printf("xdnd_drop: selection request for %s: %s\n", targetName ? targetName : "?",
                reply.xselection.property != None ? "served" : "refused");
    if (targetName) XFree(targetName);
    XSendEvent(dpy, request.requestor, False, NoEventMask, &reply);
    XFlush(dpy);
}

int Usage(const char* self) {
    std::fprintf(stderr,
                 "usage: %s [--title TITLE | --window ID] [--wait-window SECONDS] [--timeout SECONDS] [--uri URI]... [--files-from LIST] FILE...\n"
                 "       %s [--title TITLE | --window ID] [--wait-window SECONDS] --close\n"
                 "Drags FILEs onto the window over XDND; exits 0 once the target sent XdndFinished.\n"
                 "With --close, asks the window to close as a window manager does for a click on its close box.\n",
                 self, self);
    return 2;
}

}  // namespace

int main(int argc, char** argv) {
    std::string title = "WEMBLE";
    Window window = None;
    double waitWindow = 0, timeout = 10;
    std::vector<std::string> files;
    std::vector<std::string> uris;  // given with --uri, dragged as they are
    bool close = false;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        if (arg == "--title" && i + 1 < argc)
            title = argv[++i];
        else if (arg == "--window" && i + 1 < argc)
            window = std::strtoul(argv[++i], nullptr, 0);
        else if (arg == "--wait-window" && i + 1 < argc)
            waitWindow = std::atof(argv[++i]);
        else if (arg == "--timeout" && i + 1 < argc)
            timeout = std::atof(argv[++i]);
        else if (arg == "--uri" && i + 1 < argc)
            uris.push_back(argv[++i]);
        else if (arg == "--files-from" && i + 1 < argc) {
            // One path a line: a drop of more files than a command line holds.
            std::ifstream list(argv[++i]);
            for (std::string line; std::getline(list, line);)
                if (!line.empty()) files.push_back(line);
        }
        else if (arg == "--close")
            close = true;
        else if (arg == "--") {
            files.insert(files.end(), argv + i + 1, argv + argc);
            break;
        } else if (arg.size() > 1 && arg[0] == '-')
            return Usage(argv[0]);
        else
            files.push_back(arg);
    }

    // Lines in the order they happened, even when stdout and stderr go to one log.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    Display* dpy = XOpenDisplay(nullptr);
    if (!dpy) {
        std::fprintf(stderr, "xdnd_drop: cannot open display %s\n", XDisplayName(nullptr));
        return 3;
    }
    const TAtoms atoms = InternAtoms(dpy);
    const Window root = DefaultRootWindow(dpy);

    // A freshly started program needs a moment to map its window; the caller says how long to look.
    const auto windowDeadline = Clock::now() + std::chrono::milliseconds(static_cast<long>(waitWindow * 1000));
    long version = 0;
    Window target = None;
    if (close) {
        Window found = None;
        while ((found = window != None ? window : FindByTitle(dpy, atoms, root, title)) == None &&
               Clock::now() < windowDeadline)
            usleep(100 * 1000);
        if (found == None) {
            std::fprintf(stderr, "xdnd_drop: no window titled \"%s\"\n", title.c_str());
            return 4;
        }
        const Atom protocols = XInternAtom(dpy, "WM_PROTOCOLS", False);
        SendClientMessage(dpy, found, protocols, static_cast<long>(XInternAtom(dpy, "WM_DELETE_WINDOW", False)),
                          CurrentTime, 0, 0, 0);
        std::printf("xdnd_drop: asked window 0x%lx to close\n", found);
        XCloseDisplay(dpy);
        return 0;
    }
    while (true) {
        Window found = window != None ? window : FindByTitle(dpy, atoms, root, title);
        if (found != None) target = AwareWindowAt(dpy, atoms, found, version);
        if (target != None || Clock::now() >= windowDeadline) break;
        usleep(100 * 1000);
    }
    if (target == None) {
        std::fprintf(stderr, "xdnd_drop: no XdndAware window titled \"%s\"\n", title.c_str());
        return 4;
    }
    if (files.empty() && uris.empty()) {
        // Without files this only waits for the window, which lets a script know the program is up.
        std::printf("xdnd_drop: window 0x%lx is XdndAware (version %ld)\n", target, version);
        return 0;
    }
    if (version < 3) {
        std::fprintf(stderr, "xdnd_drop: target speaks XDND %ld, too old\n", version);
        return 4;
    }
    const long protocol = version < kXdndVersion ? version : kXdndVersion;

    std::string uriList;
    for (const auto& file : files) uriList += FileUri(AbsolutePath(file)) + "\r\n";
    // A file manager showing a remote folder drags its files by their own URIs (sftp:, smb:).
    for (const auto& uri : uris) uriList += uri + "\r\n";

    const Window source = XCreateSimpleWindow(dpy, root, -10, -10, 1, 1, 0, 0, 0);
    const Time start = ServerTime(dpy, source);
    XSetSelectionOwner(dpy, atoms.selection, source, start);
    if (XGetSelectionOwner(dpy, atoms.selection) != source) {
        std::fprintf(stderr, "xdnd_drop: could not own XdndSelection\n");
        return 5;
    }

    XWindowAttributes attributes;
    XGetWindowAttributes(dpy, target, &attributes);
    int x = 0, y = 0;
    Window child;
    XTranslateCoordinates(dpy, target, root, attributes.width / 2, attributes.height / 2, &x, &y, &child);

    SendClientMessage(dpy, target, atoms.enter, static_cast<long>(source), protocol << 24,
                      static_cast<long>(atoms.uriList), None, None);
    SendClientMessage(dpy, target, atoms.position, static_cast<long>(source), 0, (static_cast<long>(x) << 16) | y,
                      static_cast<long>(start), static_cast<long>(atoms.actionCopy));

    const auto began = Clock::now();
    const auto deadline = began + std::chrono::milliseconds(static_cast<long>(timeout * 1000));
    bool dropped = false;
    TIncrTransfer incr;
    Clock::time_point droppedAt;
    XEvent event;
    while (WaitForEvent(dpy, event, deadline)) {
        if (event.type == SelectionRequest) {
            ServeSelection(dpy, atoms, event.xselectionrequest, uriList, start, incr);
        } else if (event.type == PropertyNotify && ContinueIncr(dpy, atoms, event.xproperty, uriList, incr)) {
            continue;
        } else if (event.type == ClientMessage && event.xclient.message_type == atoms.status && !dropped) {
            if (static_cast<Window>(event.xclient.data.l[0]) != target) continue;
            if (!(event.xclient.data.l[1] & 1)) {
                // Not accepted yet: the target may still be deciding, so ask again as a moving pointer would.
                usleep(50 * 1000);
                SendClientMessage(dpy, target, atoms.position, static_cast<long>(source), 0,
                                  (static_cast<long>(x) << 16) | y, static_cast<long>(start),
                                  static_cast<long>(atoms.actionCopy));
                continue;
            }
            std::printf("xdnd_drop: XdndStatus accepted after %.1f ms\n", MsSince(began));
            SendClientMessage(dpy, target, atoms.drop, static_cast<long>(source), 0, static_cast<long>(start), 0, 0);
            dropped = true;
            droppedAt = Clock::now();
        } else if (event.type == ClientMessage && event.xclient.message_type == atoms.finished) {
            if (static_cast<Window>(event.xclient.data.l[0]) != target) continue;
            if (!dropped) {
                std::fprintf(stderr, "xdnd_drop: XdndFinished before the drop\n");
                return 6;
            }
            const bool accepted = protocol < 5 || (event.xclient.data.l[1] & 1);
            std::printf("xdnd_drop: XdndFinished after %.1f ms (%s)\n", MsSince(droppedAt),
                        accepted ? "accepted" : "rejected");
            std::fflush(stdout);
            XCloseDisplay(dpy);
            return accepted ? 0 : 7;
        }
    }
    if (!dropped) {
        SendClientMessage(dpy, target, atoms.leave, static_cast<long>(source), 0, 0, 0, 0);
        std::fprintf(stderr, "xdnd_drop: the target never accepted the drag within %.1f s\n", timeout);
    } else {
        std::fprintf(stderr, "xdnd_drop: no XdndFinished within %.1f s of the drop\n", timeout);
    }
    XCloseDisplay(dpy);
    return 1;
}
