#!/usr/bin/env bash
# Installs what is missing, builds the bench presets (Release, native and i386)
# and prints every benchmark figure, first of the native build, then of the
# i386 build, in one run.
#   scripts/run-bench.sh [--quick] [--rounds N] [--search-rounds N] [--no-callgrind] [--only PART]
# The search data (256 MiB, or 16 MiB with --quick) is generated once into
# build/bench/bench-data and reused by both builds.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >&2
status=0
for preset in bench bench-i386; do
  nice -n 10 cmake --preset "$preset" >/dev/null
  nice -n 10 cmake --build --preset "$preset" --target logpi logpi_bench >&2
done
# Both builds search the same generated day files.
mkdir -p build/bench/bench-data
[[ -e build/bench-i386/bench-data ]] || ln -s ../bench/bench-data build/bench-i386/bench-data
for preset in bench bench-i386; do
  echo
  echo "## $preset ($(file -b "build/$preset/liblogpi.so" | cut -d, -f1-2))"
  "build/$preset/logpi_bench" "$@" || status=$?
done
exit "$status"
