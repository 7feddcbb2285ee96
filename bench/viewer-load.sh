#!/usr/bin/env bash
# Load on logcore serve with wrk (Debian's): requests per second, the 50th and
# 99th percentile latency and the server's peak RSS at 1, 8, 32 and 128 clients,
# for a cached page, an uncached day (a filter of its own each request) and the
# histogram; then the RSS once the server has been idle for 3 s. Then the heavy
# rows, on a server of their own (under `ulimit -v 4 GiB`) over a day of 1M
# entries, one of 3M (200 MB) and one of 500 lines of 60 KB: 16 clients asking
# for the newest of a long day, downloads, 8 pathological patterns beside
# /api/info, 400 different greps by 16 clients, and 128 clients offering gzip.
#   bench/viewer-load.sh [LOGCORE] [SECONDS]
# The folders (6 MB in 3 days; 300 MB in 3) are generated once into build/viewer-bench/.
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

heavy=build/viewer-bench/heavy
if [[ ! -f $heavy/done ]]; then
  rm -rf "$heavy" && mkdir -p "$heavy"
  awk -v folder="$heavy" 'BEGIN {
    srand(7); pad = "a"; while (length(pad) < 60000) pad = pad pad; pad = substr(pad, 1, 60000);
    for (i = 0; i < 1000000; i++) {
      s = int(i * 86400 / 1000000);
      printf "TM=%02d:%02d:%02d;LV=50;PI=10000;TX=Request %d done in %d ms\n",
        int(s / 3600), int(s % 3600 / 60), s % 60, i, int(rand() * 1000) > (folder "/20260201.txt");
    }
    for (i = 0; i < 3000000; i++) {
      s = int(i * 86400 / 3000000);
      printf "TM=%02d:%02d:%02d;LV=50;PI=10000;TX=Request %d of a large day done in %d ms\n",
        int(s / 3600), int(s % 3600 / 60), s % 60, i, int(rand() * 1000) > (folder "/20260203.txt");
    }
    for (i = 0; i < 500; i++) {
      s = int(i * 86400 / 500);
      printf "TM=%02d:%02d:%02d;LV=50;PI=10000;TX=%s %d\n",
        int(s / 3600), int(s % 3600 / 60), s % 60, pad, i > (folder "/20260202.txt");
    }
  }'
  touch "$heavy/done"
fi
kill "$server" && wait "$server" 2>/dev/null || true
(ulimit -v $((4 << 20)); exec "$logcore" serve -D "$heavy" --listen 127.0.0.1:0) >"$work/out" 2>"$work/err" &
server=$!
for _ in $(seq 100); do grep -q listening "$work/out" && break; sleep 0.05; done
port=$(sed -n 's|.*http://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/out")
[[ -n $port ]] || { echo "viewer-load: the heavy server did not start" >&2; cat "$work/err" >&2; exit 1; }
base=http://127.0.0.1:$port
long="since=1769904000&until=1769990399"
wide="since=1769990400&until=1770076799"

# `count` requests at once of `target` with N in place of the client's
# number, each from a loopback address of its own: statuses, bytes in all,
# and the slowest, then the peak RSS.
crowd() {
  local count=$1 target=$2 i
  echo 5 >"/proc/$server/clear_refs"
  for i in $(seq "$count"); do
    curl -s --interface "127.0.0.$((i + 1))" -o "$work/body.$i" -w '%{http_code} %{size_download} %{time_total}\n' \
      "$base${target//N/$i}" >"$work/crowd.$i" &
  done
  wait $(jobs -p | grep -v "^$server\$") 2>/dev/null || true
  cat "$work"/crowd.* | awk '{ s[$1]++; b += $2; if ($3 > t) t = $3 }
    END { for (k in s) printf "%s x%d ", k, s[k]; printf "| %.1f MiB | slowest %.1f s ", b / 1048576, t }'
  echo "| peak RSS $(( $(rss VmHWM) / 1024 )) MiB |"
  rm -f "$work"/crowd.* "$work"/body.*
}
echo
echo "| heavy case | statuses | bytes | time | memory |"
echo "|---|---|---|---|---|"
echo -n "| newest=5000, 16 clients, 1M-entry day | "
crowd 16 "/api/entries?$long&newest=5000&grep=e%7CzqN"
large="since=1770076800&until=1770163199"
echo -n "| newest=100, 16 clients, 3M-entry day of 200 MB | "
crowd 16 "/api/entries?$large&newest=100&grep=e%7CzqN"
echo -n "| raw download limit=10, 16 clients, 3M-entry day | "
crowd 16 "/api/entries?$large&format=raw&limit=10&grep=zq%7CN"
echo -n "| jsonl download, 32 clients, 1M-entry day | "
crowd 32 "/api/entries?$long&format=jsonl&grep=done%7CzqN"
echo -n "| raw download limit=10, 16 clients | "
crowd 16 "/api/entries?$long&format=raw&limit=10&grep=zq%7CN"
# /api/info while 8 clients hold every work slot with a costly pattern.
for i in $(seq 8); do
  curl -s -o /dev/null "$base/api/entries?$wide&grep=%28.%7B100%7D%29%7B9%7Dz$i" &
done
sleep 1
info=$(curl -s -o /dev/null -w '%{time_total}' "$base/api/info")
wait $(jobs -p | grep -v "^$server\$") 2>/dev/null || true
echo "| /api/info beside 8 pathological greps | | | $(awk -v t="$info" 'BEGIN { printf "%.1f ms", t * 1000 }') | |"

cat >"$work/greps.lua" <<LUA
local n = 0
request = function()
  n = n + 1
  return wrk.format("GET", "/api/entries?$long&limit=200&grep=done%20in%20" .. (n % 400) .. "%20")
end
LUA
echo 5 >"/proc/$server/clear_refs"
wrk -t8 -c16 -d"${seconds}s" --timeout 30s --latency -s "$work/greps.lua" "$base/" >"$work/wrk" 2>&1 || true
sleep 3
echo "| 400 greps, 16 clients | $(sed -n 's/^ *Non-2xx or 3xx responses: *\([0-9]*\)/non-2xx \1/p' "$work/wrk") | | | peak RSS $(( $(rss VmHWM) / 1024 )) MiB, $(( $(rss VmRSS) / 1024 )) MiB 3 s after |"
curl -s -o /dev/null "$base/api/entries?$long&limit=500"
wrk -t8 -c128 -d"${seconds}s" --timeout 10s --latency -H "Accept-Encoding: gzip, deflate, br" \
  "$base/api/entries?$long&limit=500" >"$work/wrk" 2>&1 || true
echo "| 128 clients offering gzip, a cached page | | | p50 $(ms 50%) ms, p99 $(ms 99%) ms | |"
