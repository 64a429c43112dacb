// A URI's local path through GIO, which asks GVfs for its FUSE path when GVfs serves the location.
#include "shell/gio_path.h"

#include <gio/gio.h>

#include <memory>

namespace {

struct TUnref {
    void operator()(GFile* file) const { g_object_unref(file); }
};
struct TFree {
    void operator()(char* text) const { g_free(text); }
};

}  // namespace

std::optional<std::string> GioLocalPath(const std::string& uri) {
    const std::unique_ptr<GFile, TUnref> file(g_file_new_for_uri(uri.c_str()));
    if (!file) return std::nullopt;
    const std::unique_ptr<char, TFree> path(g_file_get_path(file.get()));
    // Only an absolute path names a file by itself; GIO gives no other kind, but a path is taken
    // from it only as one.
    if (!path || path.get()[0] != '/') return std::nullopt;
    return std::string(path.get());
}
