#!/usr/bin/env bash
# logcore's output forms against its raw form over the same day files, to a
# pipe, in one run: wall seconds (median of ROUNDS) and the ratio to raw.
#   bench/output-bench.sh [LOGCORE] [ROUNDS] [MEGABYTES] [DAYS]
# The folder is that of bench/reader-bench.sh --data build/reader-bench.
set -euo pipefail
cd "$(dirname "$0")/.."
logcore=${1:-build/bench/logcore}
rounds=${2:-3}
megabytes=${3:-200}
days=${4:-30}
folder=build/reader-bench/logs-${megabytes}MB-${days}d
export TZ=UTC LC_ALL=C
if [[ ! -f $folder/done ]]; then
  echo "no $folder: run bench/reader-bench.sh --logcore $logcore --megabytes $megabytes --days $days --data build/reader-bench first" >&2
  exit 1
fi

# Median wall seconds of "$@" with its output into a pipe.
median() {
  local times=()
  for ((i = 0; i < rounds; i++)); do
    local start end
    start=$(date +%s.%N)
    "$@" | cat >/dev/null
    end=$(date +%s.%N)
    times+=("$(awk -v s="$start" -v e="$end" 'BEGIN { printf "%.3f", e - s }')")
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'
}

search=("$logcore" search -D "$folder" --since 2026-01-01 --no-pager)
raw=$(median "${search[@]}" -o raw)
echo "$(du -cm "$folder"/2026*.txt | tail -n 1 | cut -f 1) MiB in $days day files; $rounds rounds; $logcore"
printf '| %-28s | %8s | %7s | %6s | %s |\n' "command" "wall s" "/ raw" "target" "verdict"
printf '|%s|%s|%s|%s|%s|\n' "------------------------------" "---------:" "--------:" "-------:" "---"
row() {
  local name=$1 target=$2 wall
  shift 2
  wall=$(median "$@")
  awk -v n="$name" -v w="$wall" -v r="$raw" -v t="$target" 'BEGIN {
    ratio = w / r; verdict = t == "-" ? "" : (ratio <= t ? "PASS" : "FAIL")
    printf "| %-28s | %8.2f | %7.2f | %6s | %s |\n", n, w, ratio, t == "-" ? "" : "<= " t, verdict }'
}
printf '| %-28s | %8.2f | %7.2f | %6s | %s |\n' "search -o raw" "$raw" 1 "" ""
row "search -o jsonl" 1.3 "${search[@]}" -o jsonl
row "search (table)" 1.3 "${search[@]}"
row "stats (chart)" 1.5 "$logcore" stats -D "$folder"
row "stats -o jsonl" 1.5 "$logcore" stats -D "$folder" -o jsonl
# Forms a logcore before them does not know end the table.
row "search -o short-iso" - "${search[@]}" -o short-iso
row "search -o cat" - "${search[@]}" -o cat
