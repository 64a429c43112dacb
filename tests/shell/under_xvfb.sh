#!/usr/bin/env bash
# Runs a command on an Xvfb of its own, with Qt on its X11 platform.
# Usage: under_xvfb.sh COMMAND [ARGUMENT]...
here=$(cd "$(dirname "$0")" && pwd)
source "$here/../e2e/session.sh"
work=$(mktemp -d "${TMPDIR:-/tmp}/wemble-xvfb.XXXXXX")
e2e_start_x
QT_QPA_PLATFORM=xcb "$@"
