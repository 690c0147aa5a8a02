#!/usr/bin/env bash
# Builds the benchmarks in Release and runs them; each prints its figures, one per line.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

build=${BUILD_DIR:-build-bench}
cmake -S . -B "$build" -DCMAKE_BUILD_TYPE=Release -DVELTRANE_BUILD_BENCH=ON -DVELTRANE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j "$(nproc)"

# service_scale_bench takes long (a 40,000-document catalogue); VELTRANE_SCALE_SIZES=400,4000
# makes a quick run.
for bench in indexlib_bench catalogue_lock_bench query_corpus_bench xml_cost_bench liveroad_bench hostile_memory_bench pdf_reader_bench \
  folder_start_bench reader_cost_bench service_scan_bench service_scale_bench; do
  echo "== $bench"
  "$build/bin/$bench"
done

# The windows need an X display: a private Xvfb, as for the tests.
echo "== window_bench"
xvfb-run -a -s "-screen 0 1024x768x24" "$build/bin/window_bench"
