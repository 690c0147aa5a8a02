#!/usr/bin/env bash
# Compiles, without code generation (-fsyntax-only), every source of a Ninja build tree whose
# object file the build did not make: a tree that built only some targets still has every file
# through the compiler, its warnings and lock analysis included, at a fraction of the cost.
# Usage: check-unbuilt-sources.sh BUILD_DIR [JOBS]
set -euo pipefail
build=$1
jobs=${2:-$(nproc)}
cd "$build"

commands=$(mktemp)
trap 'rm -f "$commands"' EXIT

# Compile lines look like: <compiler> <flags> -MD -MT <obj> -MF <dep> -o <obj> -c <source>.
# A precompiled header of a target not built does not exist: the sources include what it holds.
ninja -t commands | grep -E -- ' -o [^ ]+\.o -c ' | while IFS= read -r line; do
  object=$(sed -E 's/.* -o ([^ ]+\.o) -c .*/\1/' <<<"$line")
  [ -e "$object" ] && continue
  sed -E 's/ -MD -MT [^ ]+ -MF [^ ]+//; s/ -o [^ ]+\.o -c / -fsyntax-only -c /;
    s/ -Xclang -include-pch -Xclang [^ ]+ -Xclang -include -Xclang [^ ]+//' <<<"$line"
done >"$commands"

echo "check-unbuilt-sources: $(wc -l <"$commands") files"
[ -s "$commands" ] || exit 0
xargs -d '\n' -n 1 -P "$jobs" sh -c 'eval "$1"' sh <"$commands"
