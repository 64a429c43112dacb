#!/usr/bin/env bash
# The launcher, the AppStream record and the themed icons, checked as installed, with the desktop's own validators.
# Usage: desktop_files.sh BUILD_DIR
here=$(cd "$(dirname "$0")" && pwd)
source "$here/session.sh"
build=$1
id=io.github.wemble.wemble

e2e_begin "$build"

desktop=$prefix/share/applications/$id.desktop
metainfo=$prefix/share/metainfo/$id.metainfo.xml
[ -f "$desktop" ] || fail "no launcher at share/applications/$id.desktop"
[ -f "$metainfo" ] || fail "no AppStream record at share/metainfo/$id.metainfo.xml"

desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the launcher"
appstreamcli validate --no-net --pedantic "$metainfo" || fail "appstreamcli rejects the AppStream record"
# The tree check pairs the record with its launcher and icon, as a software centre does.
appstreamcli validate-tree --no-net --pedantic "$prefix" || fail "appstreamcli rejects the installed tree"

# The launcher's Icon= names a themed icon that must exist at each size shipped, at that size, with transparency.
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ "$icon" = wemble ] || fail "launcher names icon '$icon'"
for size in 16 32; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png
  [ -f "$png" ] || fail "no ${size}x${size} icon"
  # The PNG header: signature, then IHDR with width, height, bit depth and colour type (6 = RGBA).
  header=$(od -An -tx1 -N26 "$png" | tr -d ' \n')
  [ "${header:0:16}" = 89504e470d0a1a0a ] || fail "${size}x${size} icon is not a PNG"
  [ $((16#${header:32:8})) -eq "$size" ] && [ $((16#${header:40:8})) -eq "$size" ] || fail "${size}x${size} icon has another size"
  [ "${header:50:2}" = 06 ] || fail "${size}x${size} icon has no alpha channel"
done
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" || fail "no scalable icon"

# The command line is ignored by the program, so the launcher must not pass files on it.
grep -q '^Exec=wemble$' "$desktop" || fail "launcher's Exec is not plain wemble"
[ -x "$prefix/bin/$(sed -n 's/^Exec=//p' "$desktop")" ] || fail "launcher's Exec is not installed in bin"

# Launchers that know D-Bus activation reach the program on the session bus by the launcher's
# name; the bus starts it from its service file, which must name this installed program.
grep -q '^DBusActivatable=true$' "$desktop" || fail "the launcher is not DBusActivatable"
service=$prefix/share/dbus-1/services/$id.service
[ -f "$service" ] || fail "no D-Bus service at share/dbus-1/services/$id.service"
[ "$(grep -v '^#' "$service" | grep -v '^$' | head -n1)" = "[D-BUS Service]" ] || fail "the service file has no [D-BUS Service] group"
[ "$(sed -n 's/^Name=//p' "$service")" = "$id" ] || fail "the service is not named $id"
[ "$(sed -n 's/^Exec=//p' "$service")" = "$prefix/bin/wemble" ] || fail "the service does not start $prefix/bin/wemble"
echo "PASS: launcher, D-Bus service, AppStream record and icons are valid as installed"
