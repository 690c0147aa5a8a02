#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format makes of it (.clang-format).
# CI runs it; until the tree has been formatted once as a whole, it stays off unless
# VELTRANE_CHECK_FORMAT=1 is set. Turn it on for good by changing the default below.
set -euo pipefail
cd "$(dirname "$0")/.."

enabled=${VELTRANE_CHECK_FORMAT:-0}
if [ "$enabled" != 1 ]; then
  echo "check-format: off (VELTRANE_CHECK_FORMAT=1 turns it on)"
  exit 0
fi

git ls-files -z -- '*.cpp' '*.h' '*.hpp' '*.cc' | xargs -0 -r clang-format --dry-run --Werror
echo "check-format: every tracked C++ file is formatted"
