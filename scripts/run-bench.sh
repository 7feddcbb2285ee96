#!/usr/bin/env bash
# Installs what is missing, builds the bench preset (Release) and prints every
# benchmark figure.
#   scripts/run-bench.sh [--quick] [--rounds N] [--search-rounds N] [--no-callgrind] [--only PART]
# The search data (256 MiB, or 16 MiB with --quick) is generated once into
# build/bench/bench-data and reused.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh >&2
cmake --preset bench >/dev/null
cmake --build --preset bench --target logpi logpi_bench
exec build/bench/logpi_bench "$@"
