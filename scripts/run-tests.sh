#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite in every
# preset: native, 32-bit x86 (the core's real binary interface) and sanitizers.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
presets=(${LOGPI_PRESETS:-default i386 asan})
jobs=$(nproc)
for preset in "${presets[@]}"; do
  echo "== preset $preset"
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  log="build/$preset/ctest.log"
  if ! ctest --preset "$preset" -j "$jobs" >"$log" 2>&1; then
    cat "$log"
    exit 1
  fi
  tail -n 3 "$log"
done
# Then a short fuzzing pass (the seed corpora replayed, each target fuzzed
# briefly) and the default preset's suite under valgrind memcheck.
if [[ -z ${LOGPI_PRESETS:-} ]]; then
  echo "== fuzz"
  bash scripts/run-fuzz.sh
  echo "== valgrind"
  bash scripts/run-valgrind.sh
fi
