#!/usr/bin/env bash
# Installs the build into a scratch prefix and checks the layout that the systemd route
# and the applet's desktop entry rely on: every path they name exists there.
#   check-install.sh <build directory> <gui: ON|OFF>
set -euo pipefail
build=$1
gui=$2
prefix=$(mktemp -d "${TMPDIR:-/tmp}/veltrane-install-XXXXXX")
trap 'rm -rf "$prefix"' EXIT

cmake --install "$build" --prefix "$prefix" >/dev/null

fail() { echo "install layout: $*" >&2; exit 1; }
need_exe() { [ -x "$prefix/$1" ] || fail "$1 is missing or not executable"; }

need_exe bin/vsc
need_exe lib/veltrane/Veltrane
need_exe lib/veltrane/veltrane-setup
need_exe lib/veltrane/pdftextkit-reader
for lib in libIndexmill.so libKestrix.so libPdfTextKit.so; do
  [ -e "$prefix/lib/veltrane/$lib" ] || fail "lib/veltrane/$lib is missing"
done

unit="$prefix/lib/systemd/system/veltrane-svc@.service"
[ -f "$unit" ] || fail "the systemd unit is missing"
exec_path=$(sed -n 's/^ExecStart=\([^ ]*\).*/\1/p' "$unit")
[ "$exec_path" = "$prefix/bin/vsc" ] || fail "the unit runs '$exec_path', not the installed vsc"
# A service that fails is started again, but not one a stop had to kill; it logs under /var/log, never beside the program
# (which the confinement keeps read-only); and its confinement holds.
for directive in Restart=on-failure RestartPreventExitStatus=SIGKILL Environment=VELTRANE_LOG_DIR=/var/log/veltrane LogsDirectory=veltrane \
                 ProtectSystem=strict ProtectHome=read-only NoNewPrivileges=yes PrivateTmp=yes; do
  grep -qx "$directive" "$unit" || fail "the unit lacks $directive"
done
if command -v systemd-analyze >/dev/null; then
  # An instance's copy: the analysis needs a unit name it can load.
  instance="$prefix/veltrane-svc@check.service"
  cp "$unit" "$instance"
  exposure=$(systemd-analyze security --offline=true "$instance" 2>/dev/null |
             sed -n 's/.*Overall exposure level for [^:]*: \([0-9.]*\).*/\1/p')
  [ -n "$exposure" ] || fail "systemd-analyze gave no exposure level"
  awk -v e="$exposure" 'BEGIN { exit !(e < 5) }' || fail "the unit's exposure is $exposure, not under 5"
  echo "unit exposure: $exposure"
fi

if [ "$gui" = ON ]; then
  [ -e "$prefix/lib/veltrane/libKestrixWindow.so" ] || fail "lib/veltrane/libKestrixWindow.so (window mode) is missing"
  desktop=$(find "$prefix/share/applications" -name '*.desktop' 2>/dev/null | head -n1)
  [ -n "$desktop" ] || fail "the applet's desktop entry is missing"
  host=$(sed -n 's/^Exec=\([^ ]*\).*/\1/p' "$desktop")
  [ -x "$host" ] || fail "the desktop entry runs '$host', which is not installed"
  [ -e "$(dirname "$host")/Mistlake.cpl" ] || fail "Mistlake.cpl is not beside its host"
  find "$prefix/share/polkit-1/actions" -name '*.policy' 2>/dev/null | grep -q . || fail "the polkit policy is missing"
fi
echo "install layout: ok ($prefix)"
