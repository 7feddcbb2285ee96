#!/usr/bin/env bash
# Load on logcore serve with wrk (Debian's): requests per second, the 50th and
# 99th percentile latency and the server's peak RSS at 1, 8, 32 and 128 clients,
# for a cached page, an uncached day (a filter of its own each request) and the
# histogram; then the RSS once the server has been idle for 3 s.
#   bench/viewer-load.sh [LOGCORE] [SECONDS]
# The folder (6 MB in 3 days) is generated once into build/viewer-bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
logcore=$(realpath "${1:-build/default/logcore}")
seconds=${2:-5}
folder=build/viewer-bench/logs
export TZ=UTC LC_ALL=C
command -v wrk >/dev/null || { echo "viewer-load: wrk is missing (apt-get install wrk)" >&2; exit 1; }

if [[ ! -f $folder/done ]]; then
  rm -rf "$folder" && mkdir -p "$folder"
  awk -v folder="$folder" 'BEGIN {
    srand(24); split("10000 20000 30000 40000", modules, " ");
    for (d = 0; d < 3; d++) {
      name = sprintf("%s/202601%02d.txt", folder, d + 1);
      for (i = 0; i < 25000; i++) {
        r = rand(); level = r < .5 ? 25 : r < .8 ? 50 : r < .95 ? 75 : 100; s = int(i * 86400 / 25000);
        printf "TM=%02d:%02d:%02d;LV=%d;PI=%s;TX=Request %d completed in %d ms, queue %d\n",
          int(s / 3600), int(s % 3600 / 60), s % 60, level, modules[1 + int(rand() * 4)], i,
          int(rand() * 1000), int(rand() * 64) > name;
      }
    }
  }'
  touch "$folder/done"
fi

work=$(mktemp -d)
server=
cleanup() {
  [[ -n $server ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
"$logcore" serve -D "$folder" --listen 127.0.0.1:0 >"$work/out" 2>"$work/err" &
server=$!
for _ in $(seq 100); do grep -q listening "$work/out" && break; sleep 0.05; done
port=$(sed -n 's|.*http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/out")
[[ -n $port ]] || { echo "viewer-load: the server did not start" >&2; cat "$work/err" >&2; exit 1; }
base=http://127.0.0.1:$port

# A filter of its own for each request: no answer comes from the cache.
cat >"$work/uncached.lua" <<'LUA'
local n = 0
request = function()
  n = n + 1
  return wrk.format("GET", "/api/entries?limit=500&grep=queue%20" .. n .. "|" .. math.random(1e9))
end
LUA

rss() { awk -v k="$1:" '$1 == k { print $2 }' "/proc/$server/status"; }
echo "| case | clients | req/s | p50 ms | p99 ms | errors | peak RSS MiB |"
echo "|---|---|---|---|---|---|---|"
for case in cached uncached histogram; do
  for clients in 1 8 32 128; do
    # The peak of this row alone.
    echo 5 >"/proc/$server/clear_refs"
    threads=$((clients < 8 ? clients : 8))
    case $case in
      cached) args=("$base/api/entries?limit=500") ;;
      uncached) args=(-s "$work/uncached.lua" "$base/") ;;
      histogram) args=("$base/api/histogram") ;;
    esac
    # One warm-up request, so that the cached rows measure the cache.
    curl -s -o /dev/null "${args[-1]}" || true
    wrk -t"$threads" -c"$clients" -d"${seconds}s" --timeout 10s --latency "${args[@]}" >"$work/wrk" 2>&1 || true
    rate=$(sed -n 's/^Requests\/sec: *\([0-9.]*\)/\1/p' "$work/wrk")
    ms() { awk -v q="$1" '$1 == q { v = $2; if (v ~ /us$/) v = v / 1000; else if (v ~ /ms$/) v = v + 0; else if (v ~ /s$/) v = v * 1000; printf "%.2f", v }' "$work/wrk"; }
    errors=$(sed -n 's/^ *Socket errors: *\(.*\)/\1/p; s/^ *Non-2xx or 3xx responses: *\([0-9]*\)/non-2xx \1/p' "$work/wrk" | paste -sd ' ')
    echo "| $case | $clients | ${rate:-?} | $(ms 50%) | $(ms 99%) | ${errors:-0} | $(( $(rss VmHWM) / 1024 )) |"
  done
done
sleep 3
echo
echo "RSS after 3 s idle: $(( $(rss VmRSS) / 1024 )) MiB"
