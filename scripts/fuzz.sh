#!/usr/bin/env bash
# Builds the libFuzzer harnesses of fuzz/ with clang, AddressSanitizer and
# UndefinedBehaviorSanitizer into build/fuzz, and runs each for the given seconds (default 60) on
# a copy of its seeds (fuzz/corpus/<name>). Prints the executions of every harness; fails on any
# finding (crash, sanitizer report, leak, timeout, out of memory) and names its reproducer.
#   scripts/fuzz.sh [seconds]
# A reproducer runs again with: build/fuzz/fuzz/<name>_fuzzer <reproducer>
set -euo pipefail
here=$(cd "$(dirname "$0")/.." && pwd)
seconds=${1:-60}

# Debian's clang and its runtime libraries (libFuzzer and the sanitizers).
source "$here/scripts/apt_packages.sh"
install_missing_packages clang libclang-rt-14-dev

build="$here/build/fuzz"
log="$build/build.log"
mkdir -p "$build"
# The table generators run during the build, instrumented like everything else; their memory
# is theirs to keep until they exit.
export ASAN_OPTIONS=detect_leaks=0
if ! { CC=clang CXX=clang++ cmake -S "$here" -B "$build" -DORVANE_FUZZERS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo &&
       cmake --build "$build" --target orvane_fuzzers -j 2; } > "$log" 2>&1; then
  tail -40 "$log"
  echo "the fuzzers did not build (log: $log)" >&2
  exit 1
fi
unset ASAN_OPTIONS

failed=0
for source in "$here"/fuzz/*_fuzzer.cpp; do
  name=$(basename "$source" _fuzzer.cpp)
  run="$build/runs/$name"
  rm -rf "$run"
  mkdir -p "$run/corpus" "$run/findings"
  cp "$here/fuzz/corpus/$name"/* "$run/corpus/"
  status=0
  "$build/fuzz/${name}_fuzzer" -max_total_time="$seconds" -timeout=60 -rss_limit_mb=4096 \
    -artifact_prefix="$run/findings/" -print_final_stats=1 "$run/corpus" > "$run/log" 2>&1 || status=$?
  executions=$(sed -n 's/^stat::number_of_executed_units: *//p' "$run/log" | tail -1)
  findings=$(ls "$run/findings")
  if [ "$status" -ne 0 ] || [ -n "$findings" ]; then
    failed=1
    echo "$name: FINDING after ${executions:-?} executions (exit $status; log: $run/log)"
    grep -E "^(==[0-9]+==ERROR|SUMMARY|.*runtime error)" "$run/log" | head -5 || true
    for finding in $findings; do echo "  reproducer: $run/findings/$finding"; done
  else
    echo "$name: ${executions} executions in ${seconds} s, no findings"
  fi
done
exit $failed
