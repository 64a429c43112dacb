# Nautilus (with python3-nautilus): "Compress with WEMBLE" on the context menu of files that have a
# local path: local ones, and those of a remote folder GVfs serves under its FUSE mount.
#
# The files are handed to the program over the session bus, as org.freedesktop.Application's
# Open with their URIs: the bus starts the program when it is not running, and no name passes
# through a shell or a command line on the way.

import sys

import gi

gi.require_version("Nautilus", "4.0")
from gi.repository import Gio, GLib, GObject, Nautilus  # noqa: E402

APP_ID = "io.github.wemble.wemble"
APP_PATH = "/io/github/wemble/wemble"
APP_INTERFACE = "org.freedesktop.Application"


def local_path(info):
    """The path the file has on this machine: GVfs gives one for the remote folders it mounts."""
    location = info.get_location()
    return location.get_path() if location is not None else None


def is_regular_local_file(info):
    """Only these can become a .gz beside themselves; a folder, or a remote file with no local path,
    gets no entry."""
    return info.get_file_type() == Gio.FileType.REGULAR and local_path(info) is not None


def _opened(connection, result):
    try:
        connection.call_finish(result)
    except GLib.Error as error:
        # Nautilus has no place to show it; its own output is where an extension's errors go.
        print("WEMBLE could not be given the files: " + error.message, file=sys.stderr)


def hand_over(uris):
    """Asks the program, started by the bus if need be, to compress the files as a drop of them."""
    connection = Gio.bus_get_sync(Gio.BusType.SESSION, None)
    # Asynchronous, so that a program still starting never holds up the file manager's window.
    connection.call(APP_ID, APP_PATH, APP_INTERFACE, "Open",
                    GLib.Variant("(asa{sv})", (uris, {})), None,
                    Gio.DBusCallFlags.NONE, -1, None, _opened)


class WembleMenuProvider(GObject.GObject, Nautilus.MenuProvider):
    def get_file_items(self, *args):
        # Nautilus 43 passes the files alone; earlier versions passed a window before them.
        files = args[-1]
        if not files or not all(is_regular_local_file(info) for info in files):
            return []
        item = Nautilus.MenuItem(name="WembleMenuProvider::Compress",
                                 label="Compress with WEMBLE",
                                 tip="Compress each selected file to a .gz file beside it",
                                 icon="wemble")
        # The local path's URI, which the program takes as it is, whatever GVfs is doing then.
        uris = [Gio.File.new_for_path(local_path(info)).get_uri() for info in files]
        item.connect("activate", lambda _item: hand_over(uris))
        return [item]
