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
# appstream_clean WHAT COMMAND...: the validator must find nothing to say, not even a pedantic hint; it
# passes a record with hints, and without --strict one with warnings too, so its report is read as well.
appstream_clean() {
  local what=$1 report status=0
  shift
  report=$(appstreamcli "$@" --no-net --pedantic --strict 2>&1) || status=$?
  echo "$report"
  [ "$status" -eq 0 ] || fail "appstreamcli rejects $what"
  ! grep -qE '^[EWIP]: ' <<<"$report" || fail "appstreamcli has remarks on $what"
}
appstream_clean "the AppStream record" validate "$metainfo"
# The tree check pairs the record with its launcher and icon, as a software centre does.
appstream_clean "the installed tree" validate-tree "$prefix"

# The launcher's Icon= names a themed icon that must exist at each size shipped, at that size, with transparency.
icon=$(sed -n 's/^Icon=//p' "$desktop")
[ "$icon" = wemble ] || fail "launcher names icon '$icon'"
for size in 16 32 48 64 128 256 512; do
  png=$prefix/share/icons/hicolor/${size}x${size}/apps/$icon.png
  [ -f "$png" ] || fail "no ${size}x${size} icon"
  # The PNG header: signature, then IHDR with width, height, bit depth and colour type (6 = RGBA).
  header=$(od -An -tx1 -N26 "$png" | tr -d ' \n')
  [ "${header:0:16}" = 89504e470d0a1a0a ] || fail "${size}x${size} icon is not a PNG"
  [ $((16#${header:32:8})) -eq "$size" ] && [ $((16#${header:40:8})) -eq "$size" ] || fail "${size}x${size} icon has another size"
  [ "${header:50:2}" = 06 ] || fail "${size}x${size} icon has no alpha channel"
  # Decoded by another reader: the size it finds, and a drawing on a see-through ground (an empty or
  # unrendered picture is all one alpha).
  read -r width height <<<"$(identify -format '%w %h' "$png")" || fail "${size}x${size} icon cannot be decoded"
  [ "$width" -eq "$size" ] && [ "$height" -eq "$size" ] || fail "${size}x${size} icon decodes as ${width}x${height}"
  alpha=$(convert "$png" -alpha extract -format '%[fx:minima] %[fx:maxima]' info:)
  [ "$alpha" = "0 1" ] || fail "${size}x${size} icon has alpha from $alpha, not a drawing on a transparent ground"
done
grep -q '<svg' "$prefix/share/icons/hicolor/scalable/apps/$icon.svg" || fail "no scalable icon"
# The symbolic icon is recoloured by the desktop, which works only on a drawing in a single colour.
symbolic=$prefix/share/icons/hicolor/symbolic/apps/$icon-symbolic.svg
[ -f "$symbolic" ] || fail "no symbolic icon"
colours=$(python3 - "$symbolic" <<'PY'
import sys
import xml.etree.ElementTree as ElementTree
root = ElementTree.parse(sys.argv[1]).getroot()
assert root.tag == "{http://www.w3.org/2000/svg}svg", root.tag
paint = set()
for node in root.iter():
    for attribute in ("fill", "stroke", "style", "color", "stop-color"):
        value = node.get(attribute)
        if value is not None and value != "none":
            paint.add(attribute + "=" + value)
print(" ".join(sorted(paint)))
PY
) || fail "the symbolic icon is not an SVG drawing"
[ "$(wc -w <<<"$colours")" -eq 1 ] && [[ $colours == fill=* ]] || fail "the symbolic icon is painted with: $colours"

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
