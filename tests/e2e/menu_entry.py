#!/usr/bin/python3
# Reads one installed "Compress with WEMBLE" entry as its file manager does and runs it on the given files.
#
# Usage: menu_entry.py KIND ENTRY_FILE FILE...
#   KIND: kde (a KIO service menu), fma (a file-manager action of pcmanfm and Caja), nemo (a Nemo
#   action), thunar (a Thunar "Send To" entry) or nautilus (the nautilus-python extension, run against Nautilus's typelib on stand-in files).
#   menu_entry.py nautilus-menus EXTENSION_FILE FOLDER checks which selections get the entry.
# The entry's conditions are checked first: the label, the icon and that it is offered for files
# alone. Then its Exec is expanded as the file manager expands it, %F into one argument per file,
# and run; for Nautilus the item is activated and the bus call it makes is waited for.
# Exits 0 when the command ran and succeeded; the caller checks the outputs.

import configparser
import os
import shlex
import shutil
import subprocess
import sys

LABEL = "Compress with WEMBLE"
ICON = "wemble"


def fail(message):
    print("FAIL: " + message, file=sys.stderr)
    sys.exit(1)


def read_entry(path):
    parser = configparser.RawConfigParser(delimiters=("=",), comment_prefixes=("#",),
                                          interpolation=None, strict=True, empty_lines_in_values=False)
    parser.optionxform = str  # Keys are case-sensitive in these files.
    with open(path, encoding="utf-8") as stream:
        parser.read_file(stream)
    return parser


def key(entry, group, name):
    if not entry.has_option(group, name):
        fail(f"[{group}] has no {name}=")
    return entry.get(group, name)


def string_list(value):
    return [item for item in value.split(";") if item]


def unescape_string(value):
    """The string escapes every value of a desktop entry may hold."""
    out, i = [], 0
    escapes = {"s": " ", "n": "\n", "t": "\t", "r": "\r", "\\": "\\"}
    while i < len(value):
        if value[i] == "\\" and i + 1 < len(value) and value[i + 1] in escapes:
            out.append(escapes[value[i + 1]])
            i += 2
        else:
            out.append(value[i])
            i += 1
    return "".join(out)


def desktop_exec_words(value):
    """An Exec value split into arguments as the desktop entry rules quote them (no shell)."""
    words, word, in_word, i = [], [], False, 0
    while i < len(value):
        c = value[i]
        if c == '"':
            in_word, i = True, i + 1
            while i < len(value) and value[i] != '"':
                if value[i] == "\\" and i + 1 < len(value) and value[i + 1] in '"`$\\':
                    i += 1
                word.append(value[i])
                i += 1
            if i >= len(value):
                fail(f"unterminated quote in Exec={value}")
            i += 1
        elif c == " ":
            if in_word:
                words.append("".join(word))
            word, in_word, i = [], False, i + 1
        else:
            if c in "\\\"`$'><~|&;*?#()":
                fail(f"Exec={value} holds {c!r} outside quotes, which the rules reserve")
            word.append(c)
            in_word, i = True, i + 1
    if in_word:
        words.append("".join(word))
    return words


def expand_words(words, files):
    """KIO's expansion: %F stands alone and becomes one argument per file."""
    argv = []
    for word in words:
        if word == "%F":
            argv.extend(files)
        elif "%" in word.replace("%%", ""):
            fail(f"Exec argument {word!r} holds a field code this entry does not expect")
        else:
            argv.append(word.replace("%%", "%"))
    return argv


def expand_quoted(command, files):
    """Nemo's and libfm's way: each path quoted into the command line, which is then split into
    words by GLib's shell-like rules (no shell runs); shlex quotes and splits the same way."""
    if "%F" not in command:
        fail(f"Exec={command} has no %F")
    return shlex.split(command.replace("%F", " ".join(shlex.quote(f) for f in files)))


SHELLS = {"sh", "bash", "dash", "zsh", "ksh", "fish", "csh", "tcsh"}


def run(argv):
    # A name must reach the program as the argument it is; a shell in between would parse it again.
    program = os.path.basename(argv[0])
    if program in SHELLS or (program == "env" and any(os.path.basename(a) in SHELLS for a in argv[1:])):
        fail(f"the entry runs its command through {program}")
    print("running " + " ".join(shlex.quote(a) for a in argv), file=sys.stderr)
    status = subprocess.run(argv).returncode
    if status != 0:
        fail(f"{argv[0]} exited with {status}")


def kde(entry, files):
    group = "Desktop Entry"
    if key(entry, group, "Type") != "Service":
        fail("the service menu's Type is not Service")
    if "KonqPopupMenu/Plugin" not in key(entry, group, "X-KDE-ServiceTypes").split(","):
        fail("the service menu is not a KonqPopupMenu/Plugin, which Plasma 5 wants")
    mime = string_list(key(entry, group, "MimeType"))
    if not set(mime) & {"application/octet-stream", "all/allfiles"} or "inode/directory" in mime:
        fail(f"the service menu is offered for MimeType={mime}, not for files alone")
    if key(entry, group, "X-KDE-Protocols") != "file":
        fail("the service menu is offered for remote files too")
    actions = string_list(key(entry, group, "Actions"))
    if len(actions) != 1:
        fail(f"the service menu has actions {actions}, not one")
    action = "Desktop Action " + actions[0]
    check_face(key(entry, action, "Name"), key(entry, action, "Icon"))
    run(expand_words(desktop_exec_words(unescape_string(key(entry, action, "Exec"))), files))


def fma(entry, files):
    group = "Desktop Entry"
    if key(entry, group, "Type") != "Action":
        fail("the file-manager action's Type is not Action")
    check_face(key(entry, group, "Name"), key(entry, group, "Icon"))
    profiles = string_list(key(entry, group, "Profiles"))
    if len(profiles) != 1:
        fail(f"the action has profiles {profiles}, not one")
    profile = "X-Action-Profile " + profiles[0]
    mime = string_list(key(entry, profile, "MimeTypes"))
    if mime != ["all/allfiles"]:
        fail(f"the action is offered for MimeTypes={mime}, not for files alone")
    # Without the key the format means local files alone; libfm 1.3 crashes on it.
    if entry.has_option(profile, "Schemes"):
        fail("the action names Schemes, which makes pcmanfm crash")
    if key(entry, profile, "SelectionCount") != ">0":
        fail("the action is not offered for any number of files")
    run(expand_quoted(unescape_string(key(entry, profile, "Exec")), files))


def nemo(entry, files):
    group = "Nemo Action"
    check_face(key(entry, group, "Name"), key(entry, group, "Icon-Name"))
    if key(entry, group, "Selection").lower() != "notnone":
        fail("the Nemo action is not offered for any number of files")
    if string_list(key(entry, group, "Extensions")) != ["nodirs"]:
        fail("the Nemo action is not offered for files alone")
    command = key(entry, group, "Exec")
    for program in string_list(key(entry, group, "Dependencies")):
        if not shutil.which(program):
            fail(f"the Nemo action depends on {program}, which is not on PATH")
    run(expand_quoted(command, files))


def file_uris(files):
    """The files' URIs as GIO spells them, which is how Thunar hands them to a %U entry."""
    from gi.repository import Gio
    return [Gio.File.new_for_path(os.fsencode(f)).get_uri() for f in files]


def thunar(entry, files):
    group = "Desktop Entry"
    if key(entry, group, "Type") != "Application":
        fail("the Send To entry's Type is not Application")
    check_face(key(entry, group, "Name"), key(entry, group, "Icon"))
    # Thunar compares types exactly: any MimeType would hide the entry from every other type.
    if entry.has_option(group, "MimeType"):
        fail("the Send To entry names MimeType, which Thunar matches exactly")
    if not shutil.which(key(entry, group, "TryExec")):
        fail("the Send To entry's TryExec is not on PATH, so Thunar would hide it")
    words = desktop_exec_words(unescape_string(key(entry, group, "Exec")))
    # %U: Thunar offers an entry of %F for local files alone; URIs reach remote files as well.
    if "%U" not in words:
        fail("the Send To entry takes no %U")
    argv = []
    for word in words:
        argv.extend(file_uris(files) if word == "%U" else [word])
    run(argv)


def check_face(label, icon):
    if label != LABEL:
        fail(f"the entry is labelled {label!r}")
    if icon != ICON:
        fail(f"the entry's icon is {icon!r}")


# Nautilus itself does not run here: the extension is loaded against Nautilus 43's own typelib
# (gir1.2-nautilus-4.0, what nautilus-python 4.0 gives an extension), so MenuProvider and MenuItem,
# its properties and its activate signal are the real ones. What stands in is the files: objects
# that implement the real Nautilus.FileInfo interface as Nautilus's own files answer get_uri,
# get_uri_scheme and get_file_type. Nautilus loading the extension and showing the item are not covered.
def nautilus_module():
    import gi
    try:
        gi.require_version("Nautilus", "4.0")
    except ValueError:
        fail("Nautilus 43's typelib is not installed (scripts/setup installs gir1.2-nautilus-4.0)")
    from gi.repository import Gio, GObject, Nautilus

    class StandInFile(GObject.Object, Nautilus.FileInfo):
        """A file as Nautilus describes it: a real local one, or a remote one by its URI."""

        def __init__(self, path=None, uri=None, file_type=None, served_at=None):
            super().__init__()
            self.location = Gio.File.new_for_path(path) if path is not None else Gio.File.new_for_uri(uri)
            self.uri = uri or self.location.get_uri()
            # A remote file that GVfs serves: its URI is remote, its location has the FUSE path.
            if served_at is not None:
                self.location = Gio.File.new_for_path(served_at)
            self.file_type = file_type

        def do_get_uri(self):
            return self.uri

        def do_get_uri_scheme(self):
            return self.uri.split(":", 1)[0]

        def do_get_location(self):
            return self.location

        def do_get_file_type(self):
            if self.file_type is not None:
                return self.file_type
            return self.location.query_file_type(Gio.FileQueryInfoFlags.NONE, None)

        def do_is_directory(self):
            return self.do_get_file_type() == Gio.FileType.DIRECTORY

    return Nautilus, StandInFile


def load_extension(path):
    nautilus, stand_in_file = nautilus_module()
    import importlib.machinery
    import types
    # Loaded as Nautilus's Python host loads it: the file run as a module of its own.
    loader = importlib.machinery.SourceFileLoader("wemble_nautilus_extension", path)
    extension = types.ModuleType(loader.name)
    extension.__file__ = path
    loader.exec_module(extension)
    providers = [value for value in vars(extension).values()
                 if isinstance(value, type) and issubclass(value, nautilus.MenuProvider)]
    if len(providers) != 1:
        fail(f"the extension defines {len(providers)} menu providers, not one")
    return stand_in_file, extension, providers[0]()


def nautilus_menus(path, folder):
    """Which selections get the entry: only those made of regular files alone that have a local path."""
    from gi.repository import Gio
    info, extension, provider = load_extension(path)
    handed = []
    extension.hand_over = handed.append  # what activating the item would hand to the program
    regular = os.path.join(folder, "regular")
    subfolder = os.path.join(folder, "folder")
    os.makedirs(folder, exist_ok=True)
    open(regular, "w").close()
    os.makedirs(subfolder, exist_ok=True)
    remote = info(uri="sftp://example.invalid/home/someone/file.txt", file_type=Gio.FileType.REGULAR)
    served = info(uri="sftp://example.invalid/home/someone/served.txt", file_type=Gio.FileType.REGULAR,
                  served_at=regular)
    cases = [
        ("one regular file", [info(regular)], True),
        ("two regular files", [info(regular), info(regular)], True),
        ("a folder alone", [info(subfolder)], False),
        ("a folder among files", [info(regular), info(subfolder)], False),
        ("a remote file among local ones", [info(regular), remote], False),
        ("a remote file GVfs serves", [info(regular), served], True),
        ("nothing", [], False),
    ]
    for name, files, offered in cases:
        # Nautilus 43 calls with the files alone; older versions gave a window first.
        for args in ((files,), (None, files)):
            items = provider.get_file_items(*args) or []
            if offered != bool(items):
                fail(f"{name} ({len(args)} arguments): the entry is {'missing' if offered else 'offered'}")
            if items:
                if len(items) != 1:
                    fail(f"{name}: {len(items)} items, not one")
                check_face(items[0].props.label, items[0].props.icon)
                items[0].emit("activate")
                # The program is handed the local paths, the FUSE path of a file GVfs serves included.
                expected = [Gio.File.new_for_path(regular).get_uri()] * len(files)
                if handed[-1] != expected:
                    fail(f"{name}: the entry hands over {handed[-1]}, not {expected}")
    print("the Nautilus entry is offered exactly for regular files with a local path", file=sys.stderr)


def nautilus(path, files):
    from gi.repository import GLib
    info, extension, provider = load_extension(path)
    items = provider.get_file_items([info(f) for f in files])
    if len(items) != 1:
        fail(f"the extension offers {len(items)} items for {len(files)} regular files")
    check_face(items[0].props.label, items[0].props.icon)
    loop = GLib.MainLoop()
    outcome = []

    # Stands in for the extension's own completion, which only reports a failure on stderr.
    def opened(connection, result):
        try:
            connection.call_finish(result)
            outcome.append(None)
        except GLib.Error as error:
            outcome.append(error.message)
        loop.quit()

    extension._opened = opened
    items[0].emit("activate")
    GLib.timeout_add_seconds(60, loop.quit)
    loop.run()
    if not outcome:
        fail("the extension's call to the program did not return within a minute")
    if outcome[0] is not None:
        fail("the extension's call to the program failed: " + outcome[0])


def main():
    if len(sys.argv) < 4:
        fail("usage: menu_entry.py KIND ENTRY_FILE FILE...")
    kind, path, files = sys.argv[1], sys.argv[2], sys.argv[3:]
    if kind == "nautilus-menus":
        nautilus_menus(path, files[0])
    elif kind == "nautilus":
        nautilus(path, files)
    elif kind in ("kde", "fma", "nemo", "thunar"):
        globals()[kind](read_entry(path), files)
    else:
        fail("unknown kind " + kind)


if __name__ == "__main__":
    main()
