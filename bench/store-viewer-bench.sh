#!/usr/bin/env bash
# The viewer over the fleet's store: how soon `logcore serve --store` shows
# the page's first rows and its timeline. A scratch ClickHouse server of its
# own (127.0.0.1, free ports) is filled with generated rows of DEVICES devices
# over three days, in the same shape as bench/store-read-bench.sh generates
# them; then, round after round:
#   first rows   /api/entries?newest=200 over the three days     target < 1 s
#   timeline     /api/histogram over the three days              target < 1 s
# Each figure is the median of ROUNDS rounds of the answer's wall time. A
# request that fails ends the bench with FAIL; a figure that misses its target
# says FAIL, and the exit status is then 1. Everything is made in a temporary
# folder and removed at the end (--keep keeps it).
#   bench/store-viewer-bench.sh [--logcore PATH] [--devices N] [--per-day N] [--rounds N] [--keep]
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '2,13p' "$0" | sed 's/^# \{0,1\}//'; }
logcore=build/default/logcore devices=1000 per_day=6667 rounds=5 keep=0
while (($#)); do
  case $1 in
    -h | --help) usage; exit 0 ;;
    --logcore) logcore=${2:?--logcore needs a path}; shift 2 ;;
    --devices) devices=${2:?--devices needs a number}; shift 2 ;;
    --per-day) per_day=${2:?--per-day needs a number}; shift 2 ;;
    --rounds) rounds=${2:?--rounds needs a number}; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "store-viewer-bench: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done
[[ $devices =~ ^[0-9]+$ && $per_day =~ ^[0-9]+$ && $rounds =~ ^[0-9]+$ ]] ||
  { echo "store-viewer-bench: --devices, --per-day and --rounds take numbers" >&2; exit 2; }
((rounds >= 5)) || { echo "store-viewer-bench: --rounds must be 5 or more" >&2; exit 2; }
logcore=$(realpath "$logcore")
[[ -x $logcore ]] || { echo "store-viewer-bench: no logcore at $logcore" >&2; exit 2; }
command -v clickhouse-server >/dev/null || { echo "store-viewer-bench: no clickhouse-server" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/store-viewer-bench.XXXXXX")
export TZ=UTC LC_ALL=C
server_pid='' viewer_pid=''
clean_up() {
  for pid in $viewer_pid $server_pid; do
    kill "$pid" 2>/dev/null || true
    wait "$pid" 2>/dev/null || true
  done
  if ((keep)); then echo "kept: $work"; else rm -rf "$work"; fi
}
trap clean_up EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

# shellcheck source=bench/store-scratch.sh
source bench/store-scratch.sh
start_scratch_store
listen=$(free_port)
fill_scratch_store "$devices" "$per_day"
# The parts merged, as a store that has run a while holds them.
sql "OPTIMIZE TABLE logpi.entries FINAL" >/dev/null || true

"$logcore" serve --store "$url" --listen "127.0.0.1:$listen" >"$work/viewer.out" 2>&1 &
viewer_pid=$!
page=http://127.0.0.1:$listen
for _ in $(seq 100); do
  curl -sf "$page/api/info" >/dev/null && break
  kill -0 "$viewer_pid" 2>/dev/null || fail "logcore serve did not start: $(tail -5 "$work/viewer.out")"
  sleep 0.1
done
range='since=1798761600&until=1799020799'

# The median of ROUNDS wall times of a GET, in ms; FAIL when one is no 200.
median_ms() {
  local target=$1 times=()
  for ((r = 0; r < rounds; r++)); do
    local out
    out=$(curl -s -o "$work/answer" -w '%{http_code} %{time_total}' "$page$target")
    [[ ${out%% *} == 200 ]] || fail "$target answered ${out%% *}: $(head -c 300 "$work/answer")"
    times+=("$(awk -v s="${out#* }" 'BEGIN { printf "%d", s * 1000 }')")
  done
  printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((rounds + 1) / 2))p"
}

status=0
report() {
  local name=$1 ms=$2 verdict=ok
  ((ms < 1000)) || { verdict=FAIL; status=1; }
  printf '%-12s %6d ms   target < 1000 ms   %s\n' "$name" "$ms" "$verdict"
}
report "first rows" "$(median_ms "/api/entries?newest=200&$range")"
report "timeline" "$(median_ms "/api/histogram?$range")"
exit $status
