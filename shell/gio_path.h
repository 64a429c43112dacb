// The local path GIO knows for a URI of another scheme: GVfs serves the remote folders it has
// mounted (sftp:, smb:, ...) under a FUSE mount of its own, as ordinary files.
#pragma once

#include <optional>
#include <string>

// The path as the file system spells it, or none when GIO has none for the URI (a location GVfs
// has not mounted, no GVfs at all, or a scheme such as trash: that no file stands behind).
// `uri` is fully encoded. Kept apart from Qt: GLib's headers and Qt's keywords do not mix.
std::optional<std::string> GioLocalPath(const std::string& uri);
