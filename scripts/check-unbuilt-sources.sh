#!/usr/bin/env bash
# Compiles, without code generation (-fsyntax-only), every source of a Ninja build tree that
# the named targets do not build: a tree that built only some targets still has every file
# through the compiler, its warnings and lock analysis included, at a fraction of the cost.
# Which files those are comes from the build graph, never from the object files on disk: an
# object left by an earlier build, however old, does not stand for its source.
# Usage: check-unbuilt-sources.sh BUILD_DIR JOBS [TARGET...]   (no target: every source)
set -euo pipefail
build=$1
jobs=$2
shift 2
cd "$build"

commands=$(mktemp)
trap 'rm -f "$commands"' EXIT

# Compile lines look like: <compiler> <flags> -MD -MT <obj> -MF <dep> -o <obj> -c <source>.
compile_lines() { ninja -t commands "$@" | grep -E -- ' -o [^ ]+\.o -c ' || true; }
object_of() { sed -E 's/.* -o ([^ ]+\.o) -c .*/\1/'; }

declare -A built=()
if [ $# -gt 0 ]; then
  while IFS= read -r object; do built[$object]=1; done < <(compile_lines "$@" | object_of)
fi

# A precompiled header of a target not built does not exist: the sources include what it holds.
compile_lines | while IFS= read -r line; do
  object=$(object_of <<<"$line")
  [ -n "${built[$object]:-}" ] && continue
  sed -E 's/ -MD -MT [^ ]+ -MF [^ ]+//; s/ -o [^ ]+\.o -c / -fsyntax-only -c /;
    s/ -Xclang -include-pch -Xclang [^ ]+ -Xclang -include -Xclang [^ ]+//' <<<"$line"
done >"$commands"

echo "check-unbuilt-sources: $(wc -l <"$commands") files"
[ -s "$commands" ] || exit 0
xargs -d '\n' -n 1 -P "$jobs" sh -c 'eval "$1"' sh <"$commands"
