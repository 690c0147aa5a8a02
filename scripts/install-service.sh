#!/usr/bin/env bash
# Installs the indexing service as the product's installer does: copies the program and
# its libraries into a program directory, registers "Pella Vox Indexing Service" with
# the service manager, and writes the registry value "FolderList".
#
#   scripts/install-service.sh <build bin directory> <program directory> <folders-list file>
#
# The service manager's and the registry's directories follow VELTRANE_SVC_DB,
# VELTRANE_SVC_RUN and VELTRANE_REGISTRY_ROOT when they are set (a demo or a test
# installs without root that way).
set -euo pipefail

if [ $# -ne 3 ]; then
  echo "usage: $0 <build bin directory> <program directory> <folders-list file>" >&2
  exit 2
fi
bin=$(cd "$1" && pwd)
program_dir=$2
folders_list=$3
service="Pella Vox Indexing Service"

for f in Veltrane vsc veltrane-setup; do
  [ -x "$bin/$f" ] || { echo "install-service: $bin/$f is missing; build it first" >&2; exit 1; }
done

mkdir -p "$program_dir"
program_dir=$(cd "$program_dir" && pwd)

# A registration left by an earlier installation is replaced.
# A running service would only be marked for deletion: it is stopped first (a worker
# gets up to 300 s to end).
if "$bin/vsc" query "$service" >/dev/null 2>&1; then
  "$bin/vsc" stop "$service" >/dev/null 2>&1 || true
  for _ in $(seq 1 330); do
    "$bin/vsc" query "$service" 2>/dev/null | grep -q 'STATE *: *1 ' && break
    sleep 1
  done
  "$bin/vsc" delete "$service" >/dev/null
fi

install -m 0755 "$bin/Veltrane" "$program_dir/Veltrane"
# The PDF library's reader process, which it starts from beside itself.
install -m 0755 "$bin/pdftextkit-reader" "$program_dir/pdftextkit-reader"
# The shared libraries the program links, the PDF library it loads by name and, when the
# GUI was built, the window-mode library the framework opens for -window.
for lib in "$bin"/libIndexmill.so* "$bin"/libKestrix.so* "$bin"/libPdfTextKit.so* "$bin"/libKestrixWindow.so*; do
  [ -e "$lib" ] && cp -P "$lib" "$program_dir/"
done

"$bin/vsc" create "$service" "binPath=" "\"$program_dir/Veltrane\"" "DisplayName=" "$service" >/dev/null
"$bin/veltrane-setup" set-folder-list "$folders_list"
echo "installed \"$service\" from $program_dir (FolderList: $folders_list)"
