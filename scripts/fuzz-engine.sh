#!/usr/bin/env bash
# Fuzzes query text through the search engine itself: CLucene built from Debian's source
# package of the installed version with AddressSanitizer, UBSan and fuzzing coverage, the
# query fuzzer linked against that build, and a libFuzzer campaign with leak detection over
# a given CPU time. The system's engine is uninstrumented: a bad write inside it shows as a
# crash much later, or not at all, and its code gives the fuzzer no guidance.
#
#   scripts/fuzz-engine.sh [--cpu-time SECONDS] [--jobs N] [--workers N] [-- LIBFUZZER-FLAGS]
#   scripts/fuzz-engine.sh --build-only
#   scripts/fuzz-engine.sh --replay FILE|DIR...
#
# The engine's source, build and installation, the campaign's corpus and its findings live
# under the cache directory (VELTRANE_ENGINE_CACHE, by default ~/.cache/veltrane-fuzz-engine),
# never in the repository; the project's fuzzer is built in BUILD_DIR (build-fuzz-engine).
# Every input that stops the fuzzer is kept, with its report, in the campaign's findings
# directory: give it a name that says what it holds and add it to tests/fuzz/query-corpus.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$PWD

usage() {
  sed -n '8,10p' "$0" | sed 's/^# *//' >&2
  exit 2
}

mode=campaign
cpu_time=1800 # the CPU seconds of the whole campaign, shared by its jobs
jobs=8        # libFuzzer processes, one after another on each worker
workers=2     # processes at once (the machine is shared)
replay=()
extra=()
while [ $# -gt 0 ]; do
  case $1 in
    --build-only) mode=build ;;
    --replay) mode=replay ;;
    --cpu-time) cpu_time=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    --workers) workers=$2; shift ;;
    --) shift; extra=("$@"); break ;;
    -h | --help) usage ;;
    -*) usage ;;
    *) [ "$mode" = replay ] || usage; replay+=("$1") ;;
  esac
  shift
done
[ "$mode" != replay ] || [ ${#replay[@]} -gt 0 ] || usage

bash scripts/install-deps.sh

package=libclucene-core1v5
source_name=$(dpkg-query -W -f='${source:Package}' "$package")
version=$(dpkg-query -W -f='${source:Version}' "$package")
cache=${VELTRANE_ENGINE_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/veltrane-fuzz-engine}
engine=$cache/$source_name-$version
prefix=$engine/install
libdir=$prefix/lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH) # the engine's layout, as Debian's
build=${BUILD_DIR:-build-fuzz-engine}
mkdir -p "$cache"

sudo=""
[ "$(id -u)" -ne 0 ] && sudo="sudo"

# apt-get source needs a deb-src line for the suite the installed engine came from.
ensure_deb_src() {
  apt-cache showsrc "$source_name" 2>/dev/null | grep -qxF "Version: $version" && return
  local origin uri suite component
  # The line under the installed version: "500 http://deb.debian.org/debian bookworm/main amd64 Packages"
  origin=$(apt-cache policy "$package" | awk -v v="$version" '$1 == "***" && $2 == v { getline; print; exit }')
  read -r _ uri suite _ <<<"$origin"
  component=${suite#*/}
  suite=${suite%/*}
  if [ -z "$uri" ] || [ "$component" = "$suite" ]; then
    echo "fuzz-engine: cannot tell which archive $package $version came from" >&2
    exit 1
  fi
  echo "== adding deb-src $uri $suite $component"
  echo "deb-src $uri $suite $component" | $sudo tee "/etc/apt/sources.list.d/$source_name-src.list" >/dev/null
  $sudo apt-get update -qq
}

# The engine as Debian builds it (its patches applied, the core and shared libraries, the
# same layout, C++98 as its -ansi), with the sanitizers and the fuzzer's coverage; its own
# warnings are not ours to read. The flags are kept beside the installation: a change of
# them builds it again.
engine_flags="-O1 -g1 -w -fno-omit-frame-pointer -fsanitize=address,undefined -fsanitize=fuzzer-no-link"
build_engine() {
  if [ -f "$prefix/.flags" ] && [ "$(cat "$prefix/.flags")" = "$engine_flags" ]; then
    return
  fi
  ensure_deb_src
  local src=$engine/src/$source_name-${version%-*}
  if [ ! -d "$src" ]; then
    rm -rf "$engine/src"
    mkdir -p "$engine/src"
    (cd "$engine/src" && apt-get source -q -o APT::Sandbox::User=root --only-source "$source_name=$version")
  fi
  echo "== building the engine $source_name $version with the sanitizers (two jobs)"
  rm -rf "$engine/build" "$prefix"
  local launcher=()
  command -v ccache >/dev/null && launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  local start=$SECONDS
  CC=clang CXX=clang++ cmake -S "$src" -B "$engine/build" -G Ninja -DCMAKE_BUILD_TYPE=None \
    -DCMAKE_C_FLAGS="$engine_flags" -DCMAKE_CXX_FLAGS="-std=c++98 $engine_flags" \
    -DCMAKE_SHARED_LINKER_FLAGS="-fuse-ld=lld -fsanitize=address,undefined" \
    -DCMAKE_INSTALL_PREFIX="$prefix" -DLUCENE_SYS_INCLUDES="$libdir" \
    -DENABLE_COMPILE_TESTS=OFF -DBUILD_CONTRIBS_LIB=OFF "${launcher[@]}" >"$engine/configure.log"
  cmake --build "$engine/build" -j 2 --target clucene-core clucene-shared >"$engine/build.log"
  cmake --install "$engine/build" >/dev/null
  echo "$engine_flags" >"$prefix/.flags"
  echo "== engine built in $((SECONDS - start)) s: $prefix"
}

# The project's query fuzzer against that engine: pkg-config finds the instrumented build
# first, and the run path leads every program and library of the build to it.
build_fuzzer() {
  local link="-fuse-ld=lld -Wl,-rpath,$libdir"
  local launcher=()
  if command -v ccache >/dev/null; then
    export CCACHE_BASEDIR=$root CCACHE_DEPEND=1
    launcher=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
  fi
  echo "== building query_fuzzer in $build against $libdir"
  PKG_CONFIG_PATH=$libdir/pkgconfig CC=clang CXX=clang++ \
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELTRANE_BUILD_TESTS=ON \
    -DVELTRANE_WERROR=ON -DVELTRANE_BUILD_GUI=OFF -DVELTRANE_SANITIZE=ON -DVELTRANE_BUILD_FUZZ=ON \
    -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1 -DCMAKE_EXE_LINKER_FLAGS="$link" \
    -DCMAKE_SHARED_LINKER_FLAGS="$link" -DCMAKE_MODULE_LINKER_FLAGS="$link" "${launcher[@]}" >/dev/null
  cmake --build "$build" -j 2 --target query_fuzzer
  # The whole point: a fuzzer that loads the system's engine would see nothing inside it.
  local loaded
  loaded=$(ldd "$build/bin/query_fuzzer" | awk '$1 ~ /^libclucene-core/ { print $3 }')
  if [ "$loaded" != "$libdir/libclucene-core.so.1" ]; then
    echo "fuzz-engine: query_fuzzer loads the engine from '$loaded', not from $libdir" >&2
    exit 1
  fi
}

exec 9>"$cache/engine.lock"
flock 9 # one engine build at a time, whichever worktree asks
build_engine
flock -u 9
build_fuzzer
fuzzer=$root/$build/bin/query_fuzzer
[ "$mode" = build ] && exit 0

# Leak detection on, with every query's allocations owned by our suppressions only: a text
# that keeps memory inside the engine is as much a fault as one that keeps it in ours.
export ASAN_OPTIONS=detect_leaks=1:detect_odr_violation=0:abort_on_error=0
export LSAN_OPTIONS=suppressions=$root/tests/fuzz/lsan.supp:print_suppressions=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1:suppressions=$root/tests/fuzz/engine-ubsan.supp

# The sanitizer's verdict of a run, one line: its SUMMARY, or how the process ended.
verdict() {
  grep -m1 -E '^SUMMARY: |^==[0-9]+== ?ERROR: libFuzzer' "$1" || echo "exit status $2"
}

if [ "$mode" = replay ]; then
  # Each input alone, in a process of its own, so that one crash hides no other.
  failed=0
  log=$(mktemp)
  trap 'rm -f "$log"' EXIT
  while IFS= read -r -d '' file; do
    status=0
    "$fuzzer" -timeout=30 "$file" >"$log" 2>&1 || status=$?
    if [ "$status" = 0 ]; then
      echo "ok      $file"
    else
      failed=$((failed + 1))
      echo "FAILED  $file: $(verdict "$log" "$status")"
    fi
  done < <(find "${replay[@]}" -type f -print0 | sort -z)
  [ "$failed" = 0 ] || { echo "== $failed inputs failed"; exit 1; }
  exit 0
fi

# The campaign: its corpus grows across campaigns in the cache, seeded by the regression
# corpus each time. Each job stops at its first finding (kept in the findings directory) and
# the next one starts; each has its share of the CPU time as a CPU-time limit, with a far
# longer wall-clock bound for a busy machine.
corpus=$cache/corpus
findings=$cache/findings/$(date -u +%Y%m%dT%H%M%SZ)
mkdir -p "$corpus" "$findings/seeds"
# A regression input that still fails would stop every job as it starts: the campaign is
# seeded with those that pass, and the others are named here (and fail the campaign).
still_failing=0
for file in "$root"/tests/fuzz/query-corpus/*; do
  s=0
  "$fuzzer" -timeout=30 "$file" >"$findings/seed.log" 2>&1 || s=$?
  if [ "$s" = 0 ]; then
    cp "$file" "$findings/seeds/"
  else
    still_failing=$((still_failing + 1))
    echo "== left out of the seeds, still failing: ${file#"$root"/}: $(verdict "$findings/seed.log" "$s")"
  fi
done
rm -f "$findings/seed.log"
share=$(((cpu_time + jobs - 1) / jobs))
echo "== campaign: $jobs jobs of $share CPU-s, $workers at once; findings in $findings"

# The CPU seconds of the processes this shell has waited for, in $cpu.
children_cpu() {
  local t
  t=$(mktemp)
  times >"$t"
  cpu=$(awk 'NR == 2 { split($1, u, /[ms]/); split($2, s, /[ms]/); printf "%.0f", u[1] * 60 + u[2] + s[1] * 60 + s[2] }' "$t")
  rm -f "$t"
}
children_cpu
cpu_before=$cpu
status=0
(
  cd "$findings"
  # Soft limit only: a job past its share gets SIGXCPU and ends; what it found is on disk.
  ulimit -S -t "$share"
  exec "$fuzzer" -jobs="$jobs" -workers="$workers" -max_total_time=$((share * 4 + 60)) \
    -timeout=30 -rss_limit_mb=1500 -max_len=20000 -detect_leaks=1 -print_final_stats=1 \
    -dict="$root/tests/fuzz/query.dict" -artifact_prefix="$findings/" "${extra[@]}" "$corpus" "$findings/seeds"
) >"$findings/campaign.log" 2>&1 || status=$?
children_cpu
spent=$((cpu - cpu_before))

# Each job's figures from its last status line; its end from the parent's log.
execs=0
for log in "$findings"/fuzz-*.log; do
  [ -f "$log" ] || continue
  job=${log##*/fuzz-}
  job=${job%.log}
  last=$(grep -aE '^#[0-9]+' "$log" | tail -1)
  n=$(grep -oE '^#[0-9]+' <<<"$last" | tr -d '#')
  execs=$((execs + ${n:-0}))
  code=$(grep -aoE "Job $job exited with exit code [0-9-]+" "$findings/campaign.log" | grep -oE '[0-9-]+$' || true)
  case ${code:-?} in
    0) end="its wall-clock bound" ;;
    152 | 137) end="its CPU-time share" ;;
    *) end="exit code ${code:-?}" ;;
  esac
  echo "   job $job: ${n:-0} runs, $(grep -oE 'cov: [0-9]+ ft: [0-9]+ corp: [0-9]+' <<<"$last"), ended at $end"
done
echo "== $execs runs in $spent CPU-s ($((execs / (spent > 0 ? spent : 1))) runs per CPU-s); corpus $(find "$corpus" -type f | wc -l) inputs"

found=0
: >"$findings/verdicts"
for artifact in "$findings"/crash-* "$findings"/leak-* "$findings"/timeout-* "$findings"/oom-* "$findings"/slow-unit-*; do
  [ -f "$artifact" ] || continue
  case $artifact in *.report) continue ;; esac
  found=$((found + 1))
  s=0
  "$fuzzer" -timeout=30 "$artifact" >"$artifact.report" 2>&1 || s=$?
  v=$(verdict "$artifact.report" "$s")
  echo "$v" >>"$findings/verdicts"
  echo "FOUND  $artifact: $v"
done
if [ "$found" -gt 0 ]; then
  echo "== $found inputs stopped the fuzzer, $(sort -u "$findings/verdicts" | wc -l) distinct reports"
  echo "== name each and add it to tests/fuzz/query-corpus (its report is beside it, .report)"
  exit 1
fi
echo "== nothing found"
[ "$still_failing" = 0 ]
