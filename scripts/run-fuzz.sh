#!/usr/bin/env bash
# Builds the fuzz targets (preset fuzz, clang with ASan and UBSan) and runs them.
#   scripts/run-fuzz.sh             CI: replay the seed corpora, then fuzz each target for
#                                   LOGPI_FUZZ_SECONDS (default 20) seconds, all in parallel.
#   scripts/run-fuzz.sh long [s]    the long run: s seconds per target (default 3600), all in
#                                   parallel, growing build/fuzz/corpus/<target>.
#   LOGPI_FUZZ_TARGETS="a b"        only these targets.
#   LOGPI_FUZZ_FORKS=n              long run: n processes per target (libFuzzer -fork).
# A crash, a leak, an input slower than 1 s or a failed check stops with the input saved
# under build/fuzz/findings/<target>/ and a non-zero exit.
set -euo pipefail
cd "$(dirname "$0")/.."
mode=${1:-ci}
targets=(${LOGPI_FUZZ_TARGETS:-write_request control_request read_request settings_file day_file boundary viewer_request relp_frame})
case $mode in
  ci) seconds=${LOGPI_FUZZ_SECONDS:-20} ;;
  long) seconds=${2:-3600} ;;
  *) echo "usage: $0 [long [seconds]]" >&2; exit 2 ;;
esac

cmake --preset fuzz >/dev/null
cmake --build --preset fuzz -j "$(nproc)" --target "${targets[@]/#/fuzz_}"

# The targets work in scratch directories; on tmpfs they run several times as fast.
if [[ -z ${TMPDIR:-} && -d /dev/shm && -w /dev/shm ]]; then
  export TMPDIR=/dev/shm
fi

# The targets change their working directory (the settings file lives there),
# so every path handed to them is absolute.
out=$PWD/build/fuzz
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1:symbolize=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
pids=()
for target in "${targets[@]}"; do
  binary=$out/fuzz/fuzz_$target
  if [[ $mode == long ]]; then
    # A copy, so that a rebuild does not pull the binary from under the run.
    mkdir -p "$out/long"
    cp "$binary" "$out/long/"
    binary=$out/long/fuzz_$target
  fi
  seeds=$PWD/fuzz/corpus/$target
  findings=$out/findings/$target
  mkdir -p "$findings"
  if [[ $mode == long ]]; then
    work=$out/corpus/$target
  else
    work=$(mktemp -d "${TMPDIR:-/tmp}/logpi-fuzz-$target-XXXXXX")
  fi
  mkdir -p "$work"
  log=$out/$mode-$target.log
  (
    "$binary" -runs=0 -timeout=1 "$seeds" >"$log" 2>&1 || { echo "replay failed" >>"$log"; exit 1; }
    extra=()
    # The document targets take documents of up to a mebibyte.
    case $target in
      write_request | control_request | read_request | settings_file) extra+=(-max_len=1048577) ;;
    esac
    if [[ $mode == long && ${LOGPI_FUZZ_FORKS:-1} -gt 1 ]]; then
      extra+=(-fork="$LOGPI_FUZZ_FORKS")
    fi
    "$binary" "${extra[@]}" -max_total_time="$seconds" -timeout=1 -print_final_stats=1 \
      -artifact_prefix="$findings/" "$work" "$seeds" >>"$log" 2>&1
    status=$?
    [[ $mode == long ]] || rm -rf "$work"
    exit $status
  ) &
  pids+=($!)
done

failed=0
for i in "${!targets[@]}"; do
  target=${targets[$i]}
  log=$out/$mode-$target.log
  if wait "${pids[$i]}"; then
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -n 1)
    [[ -n $runs ]] || runs=$(sed -n 's/^#\([0-9]*\):* .*/\1/p' "$log" | tail -n 1)
    rate=$(( ${runs:-0} / seconds ))
    slowest=$(sed -n 's/^stat::slowest_unit_time_sec: *//p' "$log" | tail -n 1)
    cov=$(grep -o 'cov: [0-9]*' "$log" | tail -n 1)
    echo "fuzz $target: ok, $runs runs in ${seconds}s ($rate/s), $cov, slowest input ${slowest:-?}s"
  else
    echo "fuzz $target: FAILED (log $log)"
    tail -n 40 "$log"
    failed=1
  fi
done
exit $failed
