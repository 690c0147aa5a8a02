#!/usr/bin/env bash
# Fails when a tracked C++ file differs from what clang-format makes of it (.clang-format).
# CI runs it; VELTRANE_CHECK_FORMAT=0 skips it for a local run.
set -euo pipefail
cd "$(dirname "$0")/.."

enabled=${VELTRANE_CHECK_FORMAT:-1}
if [ "$enabled" != 1 ]; then
  echo "check-format: skipped (VELTRANE_CHECK_FORMAT=0)"
  exit 0
fi

git ls-files -z -- '*.cpp' '*.h' '*.hpp' '*.cc' | xargs -0 -r clang-format --dry-run --Werror
echo "check-format: every tracked C++ file is formatted"
