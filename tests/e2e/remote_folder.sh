#!/usr/bin/env bash
# A remote folder as GVfs serves it: an SSH server of the test's own on 127.0.0.1, mounted over sftp by GVfs on a
# session bus of the test's own, with its FUSE path under XDG_RUNTIME_DIR/gvfs. An sftp: URI dropped on the
# installed program and one handed to it through the bus's Open are each compressed in place, beside the source
# on the server; a URI GVfs does not serve is refused as before. With "Delete File After Deflate" ticked, a
# rewrite made on the server's side while the source is read (no write of this kernel's, so no watch sees it)
# keeps the source.
# pcmanfm's entry, chosen on a file of that folder, compresses it the same way.
# Usage: remote_folder.sh BUILD_DIR XDND_DROP   (as root: the SSH server logs the test in as its own user)
here=$(cd "$(dirname "$0")" && pwd) || exit 1
# Everything below writes under the work folder the helpers make: without them there is none.
source "$here/session.sh" || exit 1
build=$1
xdnd=$2
[ "$(id -u)" -eq 0 ] || { echo "SKIP: the SSH server needs root"; exit 77; }
for tool in /usr/sbin/sshd /usr/libexec/gvfsd-sftp /usr/libexec/gvfsd-fuse gio; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/setup installs it)"
done

e2e_begin "$build"
[ -n "${work:-}" ] && [ -d "$work" ] || fail "no work folder"
ssh=$work/ssh
mkdir -m 700 "$ssh"
ssh-keygen -q -t ed25519 -N '' -f "$ssh/host_ed25519"
ssh-keygen -q -t ed25519 -N '' -f "$ssh/user_ed25519"
cp "$ssh/user_ed25519.pub" "$ssh/authorized_keys"
port=$(/usr/bin/python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
cat >"$ssh/sshd_config" <<CONF
Port $port
ListenAddress 127.0.0.1
HostKey $ssh/host_ed25519
PidFile $ssh/sshd.pid
AuthorizedKeysFile $ssh/authorized_keys
PubkeyAuthentication yes
PasswordAuthentication no
KbdInteractiveAuthentication no
UsePAM no
PermitRootLogin prohibit-password
StrictModes no
Subsystem sftp internal-sftp
CONF
# The server's privilege separation wants its folder, which an installed server's unit would make.
mkdir -p /run/sshd
/usr/sbin/sshd -D -e -f "$ssh/sshd_config" >"$work/sshd.log" 2>&1 &
e2e_pids+=($!)

# The client as the user would have set it up: their key, and the server's key known. ssh reads its
# settings from the user's home in the password database, not from HOME, so GVfs's ssh is handed them.
echo "[127.0.0.1]:$port $(cut -d' ' -f1,2 "$ssh/host_ed25519.pub")" >"$ssh/known_hosts"
cat >"$ssh/config" <<CONF
Host 127.0.0.1
  User $(id -un)
  IdentityFile $ssh/user_ed25519
  IdentitiesOnly yes
  UserKnownHostsFile $ssh/known_hosts
  GlobalKnownHostsFile /dev/null
  StrictHostKeyChecking yes
  BatchMode yes
CONF
mkdir -p "$work/bin"
printf '#!/bin/sh\nexec /usr/bin/ssh -F %q "$@"\n' "$ssh/config" >"$work/bin/ssh"
chmod +x "$work/bin/ssh"
export PATH=$work/bin:$PATH
for _ in $(seq 100); do ssh -p "$port" 127.0.0.1 true 2>/dev/null && break; sleep 0.1; done
ssh -p "$port" 127.0.0.1 true || { cat "$work/sshd.log" >&2; fail "the SSH server does not let the test in"; }

e2e_start_x
# The session bus starts GVfs's daemon, which serves its mounts under XDG_RUNTIME_DIR/gvfs through FUSE.
e2e_start_bus
export HOME=$work/home XDG_RUNTIME_DIR=$work/runtime
remote=$work/remote
mkdir -p "$remote"
server=sftp://$(id -un)@127.0.0.1:$port
gio mount "$server/" || { cat "$work/bus.log" >&2; fail "GVfs could not mount $server"; }
fuse=$work/runtime/gvfs/sftp:host=127.0.0.1,port=$port,user=$(id -un)
for _ in $(seq 100); do [ -d "$fuse$remote" ] && break; sleep 0.1; done
[ -d "$fuse$remote" ] || { ls -la "$work/runtime/gvfs" >&2; cat "$work/bus.log" >&2; fail "no FUSE path for the mount"; }
echo "GVfs serves $server at $fuse"

cleanup_remote() {
  # The mount goes before its daemons do, so no FUSE mount is left behind.
  gio mount -u "$server/" 2>/dev/null || true
  fusermount3 -u "$work/runtime/gvfs" 2>/dev/null || true
  e2e_cleanup
}
trap cleanup_remote EXIT

e2e_start_wemble "$xdnd"

echo "== an sftp: URI dropped"
seq 1 30000 >"$remote/dropped file.txt"
"$xdnd" --window "$wemble_window" --timeout 10 --uri "$server$remote/dropped%20file.txt" || fail "the drop did not finish"
wait_for_files 60 "$remote/dropped file.txt.gz" || { cat "$work/wemble.log" >&2; fail "no output beside the dropped remote file"; }
check_gz "$remote/dropped file.txt"

echo "== an sftp: URI opened through the bus"
seq 1 40000 >"$remote/opened.txt"
gdbus call --session --dest io.github.wemble.wemble --object-path /io/github/wemble/wemble \
  --method org.freedesktop.Application.Open "['$server$remote/opened.txt']" '{}' >/dev/null || fail "Open"
wait_for_files 60 "$remote/opened.txt.gz" || { cat "$work/wemble.log" >&2; fail "no output beside the opened remote file"; }
check_gz "$remote/opened.txt"

echo "== pcmanfm's Compress with WEMBLE on a file of the remote folder"
# libfm names a remote file by its URI, which gapplication hands to the program on the bus; it starts the
# command in the entry's own folder, for without one it would try the remote folder's URI and fail.
mkdir -p "$remote/menu"
seq 1 20000 >"$remote/menu/chosen in pcmanfm.txt"
XDG_DATA_DIRS=$prefix/share:/usr/share pcmanfm --no-desktop "$server$remote/menu" >"$work/pcmanfm.log" 2>&1 &
pcmanfm_pid=$!
e2e_pids+=("$pcmanfm_pid")
window=$(timeout 30 xdotool search --sync --onlyvisible --pid "$pcmanfm_pid" --name '.' | head -n 1) ||
  { cat "$work/pcmanfm.log" >&2; fail "no pcmanfm window"; }
xdotool mousemove --window "$window" 400 400
xdotool windowfocus --sync "$window"
# The listing comes over sftp: the window's title names the folder once pcmanfm has opened it.
for _ in $(seq 100); do xdotool getwindowname "$window" | grep -q '^menu' && break; sleep 0.1; done
sleep 1
shown_before=$(xdotool search --onlyvisible --pid "$pcmanfm_pid" --name '' 2>/dev/null | wc -l)
# The folder holds the one file, the first icon at the top left of the view: a click selects it, and
# a right click opens its context menu.
xdotool mousemove --window "$window" 207 100 click 1
xdotool mousemove --window "$window" 207 100 click 3
for _ in $(seq 100); do
  shown=$(xdotool search --onlyvisible --pid "$pcmanfm_pid" --name '' 2>/dev/null | wc -l)
  [ "$shown" -gt "$shown_before" ] && break
  sleep 0.1
done
[ "$shown" -gt "$shown_before" ] || { cat "$work/pcmanfm.log" >&2; fail "no context menu in pcmanfm"; }
import -window root "$work/pcmanfm-menu.png" 2>/dev/null || true
# libfm puts its custom actions just above Properties, the last item.
xdotool key End Up Return
wait_for_files 60 "$remote/menu/chosen in pcmanfm.txt.gz" || {
  import -window root "$work/pcmanfm-after.png" 2>/dev/null || true
  cat "$work/pcmanfm.log" >&2
  fail "no output after pcmanfm's entry (with E2E_KEEP=1, $work/pcmanfm-menu.png shows the menu)"
}
check_gz "$remote/menu/chosen in pcmanfm.txt"
kill "$pcmanfm_pid" 2>/dev/null || true

echo "== a file whose body outgrows the component's memory"
# Random bytes do not shrink, so the body passes the component's 16 MiB and overflows into a
# file, which GVfs's mount cannot hold for it (it refuses writes to a file removed while open):
# that file goes to the system's temporary folder instead, and the output is made all the same.
head -c 40000000 /dev/urandom >"$remote/incompressible.bin"
"$xdnd" --window "$wemble_window" --timeout 10 --uri "$server$remote/incompressible.bin" || fail "the drop did not finish"
wait_for_files 120 "$remote/incompressible.bin.gz" || {
  import -window root "$work/warning.png" 2>/dev/null || true
  fail "no output beside the remote file whose body overflowed (with E2E_KEEP=1, $work/warning.png shows why)"
}
check_gz "$remote/incompressible.bin"

echo "== a URI GVfs does not serve, and one whose path a NUL would cut short, are refused"
# The second would name opened.txt, which exists, were its path read up to the NUL; GIO gives no path for it.
for uri in "sftp://127.0.0.1:1$remote/opened.txt" "$server$remote/opened.txt%00.more"; do
  gdbus call --session --dest io.github.wemble.wemble --object-path /io/github/wemble/wemble \
    --method org.freedesktop.Application.Open "['$uri']" '{}' >/dev/null || fail "Open"
  "$xdnd" --title "警告" --wait-window 30 >/dev/null || fail "no warning for $uri"
  "$xdnd" --title "警告" --wait-window 0 --close >/dev/null || fail "the warning did not close"
  for _ in $(seq 50); do "$xdnd" --title "警告" --wait-window 0 >/dev/null 2>&1 || break; sleep 0.1; done
done

# The check box, ticked by a real click on it.
xdotool mousemove --window "$wemble_window" 24 80 click 1
sleep 0.5
echo "== deleting: an unchanged remote source goes once its output is in place"
seq 1 50000 >"$remote/deleted.txt"
cp "$remote/deleted.txt" "$work/deleted.expected"
"$xdnd" --window "$wemble_window" --timeout 10 --uri "$server$remote/deleted.txt" || fail "the drop did not finish"
for _ in $(seq 600); do [ -e "$remote/deleted.txt" ] || break; sleep 0.1; done
if "$xdnd" --title "警告" --wait-window 0 >/dev/null 2>&1; then
  import -window root "$work/warning.png" 2>/dev/null || true
  fail "a warning came up for an unchanged remote source (with E2E_KEEP=1, $work/warning.png shows it)"
fi
[ ! -e "$remote/deleted.txt" ] || fail "the unchanged remote source was not deleted"
gzip -dc "$remote/deleted.txt.gz" | cmp -s - "$work/deleted.expected" || fail "the output does not hold the deleted source"

echo "== deleting: a rewrite on the server's side while the source is read keeps it"
big=$remote/rewritten.txt
# Big enough to take a moment to read, small enough that its body stays in the component's memory.
seq 1 3300000 >"$big"
"$xdnd" --window "$wemble_window" --timeout 10 --uri "$server$remote/rewritten.txt" || fail "the drop did not finish"
# Once the program has read its first 256 KiB through the FUSE path, the server's copy changes there, same
# size and same modification time: only the bytes tell.
/usr/bin/python3 - "$wemble_pid" "$fuse$big" "$big" <<'PY' || fail "the program never read the remote source"
import os, sys, time
pid, seen_as, path = sys.argv[1], sys.argv[2], sys.argv[3]
deadline = time.monotonic() + 60
while time.monotonic() < deadline:
    for fd in os.listdir(f"/proc/{pid}/fd"):
        try:
            if os.readlink(f"/proc/{pid}/fd/{fd}") != seen_as:
                continue
            with open(f"/proc/{pid}/fdinfo/{fd}") as info:
                pos = int(next(line for line in info if line.startswith("pos:")).split()[1])
        except (OSError, StopIteration):
            continue
        if pos < 262144:
            continue
        before = os.stat(path)
        with open(path, "r+b") as f:
            start = f.read(4096)
            f.seek(0)
            f.write(start.replace(b"1", b"7"))
        os.utime(path, ns=(before.st_atime_ns, before.st_mtime_ns))
        print(f"rewrote the server's copy with the program at byte {pos}")
        sys.exit(0)
    time.sleep(0.002)
sys.exit(1)
PY
cp "$big" "$work/rewritten.expected"
kept=""
for _ in $(seq 1200); do
  if "$xdnd" --title "警告" --wait-window 0 >/dev/null 2>&1; then kept=yes; break; fi
  [ -e "$big" ] || break
  sleep 0.1
done
[ -e "$big" ] || fail "the source rewritten on the server's side was deleted"
import -window root "$work/warning.png" 2>/dev/null || true
[ -n "$kept" ] || fail "no warning for the source rewritten on the server's side"
# The warning is the one for a changed source only if the output was made and stays, whole: any other
# failure of the file leaves none.
gzip -t "$big.gz" 2>/dev/null ||
  fail "no sound output beside the kept source, so its warning is not about the rewrite (with E2E_KEEP=1, $work/warning.png shows it)"
cmp -s "$big" "$work/rewritten.expected" || fail "the kept source is not the server's rewritten one"
"$xdnd" --title "警告" --wait-window 0 --close >/dev/null || true

e2e_stop_wemble
echo "PASS: sftp: URIs dropped, opened and chosen in pcmanfm were compressed in place through GVfs's FUSE path; a source rewritten on the server stayed"
