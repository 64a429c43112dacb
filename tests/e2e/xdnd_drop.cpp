// Test helper that drags files onto a window over XDND the way a file manager does, and reports when the drop was
// finished.
#include "bench/xdnd/drag_source.h"

#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

namespace {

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
    const xdnd::TConnection x;
    if (!x) {
        std::fprintf(stderr, "xdnd_drop: cannot open display %s\n", XDisplayName(nullptr));
        return 3;
    }

    // A freshly started program needs a moment to map its window; the caller says how long to look.
    const auto windowDeadline = xdnd::TClock::now() + std::chrono::milliseconds(static_cast<long>(waitWindow * 1000));
    if (close) {
        Window found = None;
        while ((found = window != None ? window : xdnd::FindByTitle(x, title)) == None &&
               xdnd::TClock::now() < windowDeadline)
            usleep(100 * 1000);
        if (found == None) {
            std::fprintf(stderr, "xdnd_drop: no window titled \"%s\"\n", title.c_str());
            return 4;
        }
        xdnd::AskToClose(x, found);
        std::printf("xdnd_drop: asked window 0x%lx to close\n", found);
        return 0;
    }
    long version = 0;
    const Window target = xdnd::WaitForAwareWindow(x, title, window, windowDeadline, version);
    if (target == None) {
        std::fprintf(stderr, "xdnd_drop: no XdndAware window titled \"%s\"\n", title.c_str());
        return 4;
    }
    if (files.empty() && uris.empty()) {
        // Without files this only waits for the window, which lets a script know the program is up.
        std::printf("xdnd_drop: window 0x%lx is XdndAware (version %ld)\n", target, version);
        return 0;
    }

    std::string uriList;
    for (const auto& file : files) uriList += xdnd::FileUri(xdnd::AbsolutePath(file)) + "\r\n";
    // A file manager showing a remote folder drags its files by their own URIs (sftp:, smb:).
    for (const auto& uri : uris) uriList += uri + "\r\n";

    xdnd::TDrag drag(x, target, version, uriList,
                     [](const std::string& line) { std::printf("xdnd_drop: %s\n", line.c_str()); });
    std::string whyNot;
    if (!drag.Begin(whyNot)) {
        std::fprintf(stderr, "xdnd_drop: %s\n", whyNot.c_str());
        return version < 3 ? 4 : 5;
    }
    const auto deadline = xdnd::TClock::now() + std::chrono::milliseconds(static_cast<long>(timeout * 1000));
    XEvent event;
    while (xdnd::WaitForEvent(x, event, deadline)) {
        drag.Handle(event);
        if (drag.FinishedEarly()) {
            std::fprintf(stderr, "xdnd_drop: XdndFinished before the drop\n");
            return 6;
        }
        if (drag.State() == xdnd::TDrag::TState::Finished) return 0;
        if (drag.State() == xdnd::TDrag::TState::Rejected) return 7;
    }
    if (drag.State() == xdnd::TDrag::TState::Offered) {
        drag.Leave();
        std::fprintf(stderr, "xdnd_drop: the target never accepted the drag within %.1f s\n", timeout);
    } else {
        std::fprintf(stderr, "xdnd_drop: no XdndFinished within %.1f s of the drop\n", timeout);
    }
    return 1;
}
