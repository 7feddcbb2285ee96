#!/usr/bin/env bash
# Installs what is missing, then builds and runs the whole test suite in every
# preset: native, 32-bit x86 (the core's real binary interface), 32-bit ARM
# (under qemu-arm) and sanitizers; then native without logcore forward, so that
# logcore's other side of the option still builds: logcore and the test program
# only, and every test but the fault sweep, whose plug-in is the default's.
# Then builds and checks the Debian packages.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
presets=(${LOGPI_PRESETS:-default i386 armhf asan no-forward})
jobs=$(nproc)
for preset in "${presets[@]}"; do
  echo "== preset $preset"
  started=$(date +%s)
  cmake --preset "$preset" >/dev/null
  cmake --build --preset "$preset" -j "$jobs"
  log="build/$preset/ctest.log"
  if ! ctest --preset "$preset" -j "$jobs" >"$log" 2>&1; then
    cat "$log"
    exit 1
  fi
  tail -n 3 "$log"
  echo "preset $preset: $(( $(date +%s) - started )) s"
done
# Then the .deb packages of amd64, i386 and armhf (built from those presets),
# a short fuzzing pass (the seed corpora replayed, each target fuzzed
# briefly) and the default preset's suite under valgrind memcheck.
if [[ -z ${LOGPI_PRESETS:-} ]]; then
  echo "== packages"
  bash scripts/build-packages.sh
  echo "== fuzz"
  bash scripts/run-fuzz.sh
  echo "== valgrind"
  bash scripts/run-valgrind.sh
fi
