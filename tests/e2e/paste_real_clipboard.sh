#!/usr/bin/env bash
# The window's paste cases again, on a private X server through the X clipboard instead of Qt's offscreen one.
# Usage: paste_real_clipboard.sh MAIN_FORM_TEST
here=$(cd "$(dirname "$0")" && pwd)
source "$here/session.sh"
test_binary=$1

work=$(mktemp -d "${TMPDIR:-/tmp}/wemble-paste.XXXXXX")
e2e_start_x
# The binary holds more test classes than the window's; only the window's know these cases.
QT_QPA_PLATFORM=xcb "$test_binary" pasteRunsAsDrop pasteOfNoFilesDoesNothing >"$work/test.log" 2>&1 || true
if grep -v "Function not found" "$work/test.log" | grep -q "^FAIL"; then
  cat "$work/test.log" >&2
  fail "the paste cases failed on the X clipboard"
fi
grep -q "^PASS   : TMainFormTest::pasteRunsAsDrop(gnome cut" "$work/test.log" || { cat "$work/test.log" >&2; fail "the paste cases did not run"; }
echo "PASS: paste through the X clipboard"
