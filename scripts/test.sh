#!/usr/bin/env bash
# What CI runs. Installs what is missing, checks the format, then two clang builds side by
# side, both with -Wthread-safety and -Werror:
#  - AddressSanitizer and UndefinedBehaviorSanitizer: every file and every suite, the window
#    tests inside one Xvfb server; then the query fuzzer from the same build;
#  - ThreadSanitizer: the live-road, service and index-library suites built and run.
# clang, not GCC, for both: it compiles these sanitized builds in about half GCC's time, and
# one build then covers every file's lock analysis and the fuzzer, which GCC cannot build.
# Arguments go to both ctest runs (-R SearcherTest, -V, ...). TSAN=0 leaves the clang
# build out; BUILD_DIR and TSAN_BUILD_DIR move the build directories.
set -euo pipefail
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh
bash scripts/check-format.sh

jobs=$(nproc)
# Most tests spend their time waiting (for a service, a watch, a settle time), not
# computing: on a machine of few cores each job runs at least four at once.
test_jobs=$((jobs < 4 ? 4 : jobs))
asan_build=${BUILD_DIR:-build-test}
tsan_build=${TSAN_BUILD_DIR:-build-tsan}
logs=$(mktemp -d)
# Every sanitized process of a job (test programs, their forked children, the services and
# readers the tests start, whatever their exit code) writes its reports to a file of its own
# here; tests that drop to another user write theirs too.
reports=$(mktemp -d)
mkdir -p "$reports/asan" "$reports/tsan"
chmod 1777 "$reports/asan" "$reports/tsan"
trap 'rm -rf "$logs" "$reports"' EXIT

root=$PWD
# Line tables only (-g1): sanitizer reports keep their files and lines, and the two
# builds compile and link faster than with full debug information. Ninja, the test
# programs' gtest and gmock headers precompiled once per build, and LLVM's linker, which
# links the sanitized programs in about half GNU ld's time.
link_flags=-fuse-ld=lld
common_flags=(-G Ninja -DCMAKE_BUILD_TYPE=Debug -DVELTRANE_BUILD_TESTS=ON -DVELTRANE_WERROR=ON
              -DVELTRANE_TEST_PCH=ON -DCMAKE_C_FLAGS_DEBUG=-g1 -DCMAKE_CXX_FLAGS_DEBUG=-g1
              -DCMAKE_EXE_LINKER_FLAGS=$link_flags -DCMAKE_SHARED_LINKER_FLAGS=$link_flags
              -DCMAKE_MODULE_LINKER_FLAGS=$link_flags)
# ccache, where installed, keeps the objects of the last run for the next clone. In its
# depend mode it reads the compiler's own list of headers instead of running the
# preprocessor once more for each file: on a cold cache the build then takes some 5% more
# CPU than without ccache, not nearly a fifth more.
if command -v ccache >/dev/null; then
  export CCACHE_BASEDIR=$root CCACHE_DEPEND=1
  common_flags+=(-DCMAKE_C_COMPILER_LAUNCHER=ccache -DCMAKE_CXX_COMPILER_LAUNCHER=ccache)
fi
tsan_suites=(liveroad service indexlib)

# The static platform layer is linked into the framework library and into each program that
# uses the library; one copy serves both at run time (the program's, by ELF interposition),
# but clang's AddressSanitizer reports the pair as an ODR violation when the program starts,
# test discovery during the build included: that check is off.
asan_options=${ASAN_OPTIONS:-detect_leaks=1:abort_on_error=0:strict_string_checks=0:detect_odr_violation=0}

# A job fails on any report in its directory, shown whole: a crash, a leak or a heap error in
# a process that no test looks at (a reader the service replaced, a service a test killed)
# is as much a fault as one in a failing test. No test leaves one on purpose.
read_reports() {
  local dir=$1 found
  found=$(find "$dir" -type f -name 'report.*' | sort)
  [ -z "$found" ] && return 0
  echo "== sanitizer reports:"
  local file
  for file in $found; do
    echo "-- ${file##*/}"
    cat "$file"
  done
  return 1
}

# The build's failure ends the job (set -e does not hold inside the `if` of run_job). The
# query fuzzer runs after the tests even when a test failed: both are reported.
asan_run() {
  local status=0
  export ASAN_OPTIONS=$asan_options
  CC=clang CXX=clang++ cmake -S . -B "$asan_build" "${common_flags[@]}" -DVELTRANE_SANITIZE=ON \
    -DVELTRANE_BUILD_FUZZ=ON >/dev/null &&
    cmake --build "$asan_build" -j "$jobs" || return 1
  (cd "$asan_build" &&
    ASAN_OPTIONS="$asan_options:log_path=$reports/asan/report" \
    LSAN_OPTIONS=${LSAN_OPTIONS:-suppressions=$root/tests/lsan.supp:print_suppressions=0}:log_path=$reports/asan/report \
    UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1:halt_on_error=1}:log_path=$reports/asan/report \
    xvfb-run -a -s "-screen 0 1024x768x24" \
      ctest --output-on-failure --timeout 600 -j "$test_jobs" "$@") || status=$?
  read_reports "$reports/asan" || status=1
  if [ "${FUZZ:-1}" = 1 ]; then
    echo "== query fuzzer"
    fuzz_run || status=1
  fi
  return "$status"
}

# The query fuzzer with leak detection, from the AddressSanitizer build, while the TSan job
# still runs: 20,000 inputs from the regression corpus (new ones go to a temporary
# directory). A query text that keeps memory fails it. The seed is fixed, so that a run
# fails or passes the same every time: HACKING.md's longer runs with new seeds look for new
# faults, and what they find joins the corpus. FUZZ=0 leaves it out.
fuzz_run() {
  mkdir -p "$logs/fuzz-corpus" &&
    ASAN_OPTIONS=detect_leaks=1:fast_unwind_on_malloc=0:detect_odr_violation=0 \
    LSAN_OPTIONS=suppressions=$root/tests/fuzz/lsan.supp:print_suppressions=0 \
      "$asan_build/bin/query_fuzzer" -seed=1 -runs=20000 -timeout=30 -detect_leaks=1 \
      -artifact_prefix="$logs/" "$logs/fuzz-corpus" tests/fuzz/query-corpus
}

# Only the programs of the three suites are built, without the toolkit that none of them
# uses: the other files go through clang's warnings and lock analysis in the
# AddressSanitizer build. A race report fails the test that reported it (it exits 66) and,
# as any other report of the run, the job (see read_reports).
# No test is run twice: a second run that passes would hide the race of the first.
# The suppressions name library internals only.
# No deadlock detector: CLucene holds more mutexes at once than it can track, and it stops
# the program when that happens. No thread-leak reports: a flush thread that outlives its
# wait is left behind on purpose (it is logged), as HACKING.md's TSan command says.
# No reports of a mutex destroyed while locked: CLucene does that to its own, and a forked
# test child that reported it would wait for ever on its parent's symbolizer.
tsan_options=${TSAN_OPTIONS:-suppressions=$root/tests/tsan.supp:detect_deadlocks=0:report_thread_leaks=0:report_destroy_locked=0}
tsan_run() {
  local status=0
  CC=clang CXX=clang++ cmake -S . -B "$tsan_build" "${common_flags[@]}" -DVELTRANE_TSAN=ON \
    -DVELTRANE_BUILD_GUI=OFF >/dev/null &&
    cmake --build "$tsan_build" -j "$jobs" --target "${tsan_suites[@]/#/suite_}" &&
    cd "$tsan_build" || return 1
  TSAN_OPTIONS="$tsan_options:log_path=$reports/tsan/report" \
    ctest --output-on-failure --timeout 900 -j "$test_jobs" -L "^($(IFS='|'; echo "${tsan_suites[*]}"))\$" "$@" || status=$?
  read_reports "$reports/tsan" || status=1
  return "$status"
}

# Each job's output goes to its own log, shown whole when the job ends, so that the two
# do not interleave. A race report anywhere in a job's log fails it, whatever printed it.
run_job() {
  local name=$1
  shift
  if ("$@") >"$logs/$name" 2>&1 && ! grep -q 'WARNING: ThreadSanitizer' "$logs/$name"; then
    echo "== $name: passed"
  else
    echo "== $name: FAILED"
    touch "$logs/$name.failed"
  fi
  cat "$logs/$name"
}

[ "${TSAN:-1}" = 1 ] && run_job "clang-tsan" tsan_run "$@" &
run_job "clang-asan" asan_run "$@"
wait

if ls "$logs"/*.failed >/dev/null 2>&1; then
  echo "== failed: $(cd "$logs" && ls ./*.failed | sed 's|^\./||; s|\.failed$||' | tr '\n' ' ')"
  exit 1
fi
echo "== all passed"
