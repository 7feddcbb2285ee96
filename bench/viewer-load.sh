#!/usr/bin/env bash
# Load on logcore serve, in one run, each heavy row with its verdict.
#   bench/viewer-load.sh [--logcore PATH] [--seconds N] [--keep DIR] [--help]
# First wrk (Debian's) at 1, 8, 32 and 128 clients for a cached page, an
# uncached day and the histogram: requests per second, the 50th and 99th
# percentile latency, the server's peak RSS, and its RSS after 3 s idle.
# Then the heavy rows, on a server of their own (under `ulimit -v 4 GiB`),
# over a day of 1M entries, one of 1 GB (14.4M entries) and one of 500 lines
# of 60 KB, each PASS or FAIL against its target; see bench/README.md.
# The folders (about 1.2 GB) are generated into a temporary folder, removed
# at the end unless --keep names one to keep them in (and reuse them from).
# Exits with 1 when a row fails, 2 when a command of the bench itself fails.
set -Eeuo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '2,/^set /p' "$0" | sed '$d; s/^# \{0,1\}//'; }
logcore=build/default/logcore
seconds=5
keep=
while [[ $# -gt 0 ]]; do
  case $1 in
    --logcore) logcore=${2:?--logcore needs a path}; shift 2 ;;
    --seconds) seconds=${2:?--seconds needs a number}; shift 2 ;;
    --keep) keep=${2:?--keep needs a folder}; shift 2 ;;
    -h | --help) usage; exit 0 ;;
    *) echo "viewer-load: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done
[[ $seconds =~ ^[1-9][0-9]*$ ]] || { echo "viewer-load: --seconds takes a whole number" >&2; exit 2; }
logcore=$(realpath "$logcore")
[[ -x $logcore ]] || { echo "viewer-load: no logcore at $logcore" >&2; exit 2; }
for tool in wrk curl jq openssl awk; do
  command -v "$tool" >/dev/null || { echo "viewer-load: $tool is missing (apt-get install $tool)" >&2; exit 2; }
done
export TZ=UTC LC_ALL=C

work=$(mktemp -d)
data=${keep:-$work/data}
mkdir -p "$data"
server=
holder=
cleanup() {
  [[ -n $holder ]] && kill "$holder" 2>/dev/null && wait "$holder" 2>/dev/null
  [[ -n $server ]] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
trap 'echo "viewer-load: a command failed at line $LINENO" >&2; exit 2' ERR
failed=0
verdict() { if "$@"; then echo PASS; else failed=1; echo FAIL; fi; }
below() { awk -v a="$1" -v b="$2" 'BEGIN { exit !(a < b) }'; }

# Starts logcore serve over folder $1 with the rest as its options; $base is its address.
start() {
  local folder=$1 scheme=http
  shift
  [[ " $* " == *" --tls-cert "* ]] && scheme=https
  (ulimit -v $((4 << 20)); exec "$logcore" serve -D "$folder" --listen 127.0.0.1:0 "$@") \
    >"$work/out" 2>"$work/err" &
  server=$!
  for _ in $(seq 200); do grep -q listening "$work/out" && break; sleep 0.05; done
  local port
  port=$(sed -n 's|.*://127.0.0.1:\([0-9]*\)/.*|\1|p' "$work/out" | head -1)
  [[ -n $port ]] || { echo "viewer-load: the server did not start" >&2; cat "$work/err" >&2; exit 2; }
  base=$scheme://127.0.0.1:$port
}
stop() { kill "$server" && wait "$server" 2>/dev/null || true; server=; }
rss() { awk -v k="$1:" '$1 == k { print int($2 / 1024) }' "/proc/$server/status"; }
reset_peak() { echo 5 >"/proc/$server/clear_refs"; }

if [[ ! -f $data/small/done ]]; then
  rm -rf "$data/small" && mkdir -p "$data/small"
  awk -v folder="$data/small" 'BEGIN {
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
  touch "$data/small/done"
fi
if [[ ! -f $data/heavy/done ]]; then
  rm -rf "$data/heavy" && mkdir -p "$data/heavy"
  # 2026-02-01: 1M entries; 02-02: 500 lines of 60 KB; 02-03: 14.4M entries, 1 GB.
  awk -v folder="$data/heavy" 'BEGIN {
    srand(7); pad = "a"; while (length(pad) < 60000) pad = pad pad; pad = substr(pad, 1, 60000);
    for (i = 0; i < 1000000; i++) {
      s = int(i * 86400 / 1000000);
      printf "TM=%02d:%02d:%02d;LV=50;PI=10000;TX=Request %d done in %d ms\n",
        int(s / 3600), int(s % 3600 / 60), s % 60, i, int(rand() * 1000) > (folder "/20260201.txt");
    }
    for (i = 0; i < 500; i++) {
      s = int(i * 86400 / 500);
      printf "TM=%02d:%02d:%02d;LV=50;PI=10000;TX=%s %d\n",
        int(s / 3600), int(s % 3600 / 60), s % 60, pad, i > (folder "/20260202.txt");
    }
    for (i = 0; i < 14400000; i++) {
      s = int(i / 166.67);
      printf "TM=%02d:%02d:%02d;LV=50;PI=10000;TX=Request %d of a large day done in %d ms\n",
        int(s / 3600), int(s % 3600 / 60), s % 60, i, int(rand() * 1000) > (folder "/20260203.txt");
    }
  }'
  touch "$data/heavy/done"
fi

ms() { awk -v q="$1" '$1 == q { v = $2; if (v ~ /us$/) v = v / 1000; else if (v ~ /ms$/) v = v + 0; else if (v ~ /s$/) v = v * 1000; printf "%.2f", v }' "$work/wrk"; }
# wrk with the given arguments into $work/wrk; its own failure fails the bench.
load() { wrk "$@" >"$work/wrk" 2>&1 || { cat "$work/wrk" >&2; false; }; }

start "$data/small"
# A filter of its own for each request: no answer comes from the cache.
cat >"$work/uncached.lua" <<'LUA'
local n = 0
request = function()
  n = n + 1
  return wrk.format("GET", "/api/entries?limit=500&grep=queue%20" .. n .. "|" .. math.random(1e9))
end
LUA
echo "| case | clients | req/s | p50 ms | p99 ms | errors | peak RSS MiB |"
echo "|---|---|---|---|---|---|---|"
for case in cached uncached histogram; do
  for clients in 1 8 32 128; do
    reset_peak
    threads=$((clients < 8 ? clients : 8))
    case $case in
      cached) args=("$base/api/entries?limit=500") ;;
      uncached) args=(-s "$work/uncached.lua" "$base/") ;;
      histogram) args=("$base/api/histogram") ;;
    esac
    # One warm-up request, so that the cached rows measure the cache.
    curl -s -o /dev/null "${args[-1]}"
    load -t"$threads" -c"$clients" -d"${seconds}s" --timeout 10s --latency "${args[@]}"
    rate=$(sed -n 's/^Requests\/sec: *\([0-9.]*\)/\1/p' "$work/wrk")
    errors=$(sed -n 's/^ *Socket errors: *\(.*\)/\1/p; s/^ *Non-2xx or 3xx responses: *\([0-9]*\)/non-2xx \1/p' "$work/wrk" | paste -sd ' ')
    echo "| $case | $clients | ${rate:-?} | $(ms 50%) | $(ms 99%) | ${errors:-0} | $(rss VmHWM) |"
  done
done
sleep 3
echo
echo "RSS after 3 s idle: $(rss VmRSS) MiB"
stop

heavy=$data/heavy
long="since=1769904000&until=1769990399"
wide="since=1769990400&until=1770076799"
large="since=1770076800&until=1770163199"

# An answer is whole ($2: a jq test of its body, or "download": curl saw
# the chunked body end), or a 503 whose body says why.
judge() {
  local file=$1 check=$2 code exit
  read -r code _ _ exit <"$file.status"
  if [[ $code == 503 ]]; then
    jq -e '.error | length > 0' "$file.body" >/dev/null 2>&1
  elif [[ $code == 200 && $exit == 0 ]]; then
    [[ $check == download ]] || jq -e "$check" "$file.body" >/dev/null 2>&1
  else
    false
  fi
}
# One request from loopback address $2 into $1.status (code, bytes, time,
# curl's exit) and $1.body; a download's body only by its end, which is
# all of a 503's.
fetch() {
  local file=$1 from=$2 url=$3 check=$4 exit=0
  if [[ $check == download ]]; then
    curl -s --interface "$from" -o >(tail -c 4096 >"$file.body") \
      -w '%{http_code} %{size_download} %{time_total}' "$url" >"$file.status" || exit=$?
  else
    curl -s --interface "$from" -o "$file.body" \
      -w '%{http_code} %{size_download} %{time_total}' "$url" >"$file.status" || exit=$?
  fi
  echo " $exit" >>"$file.status"
}
# `count` requests at once of `target` with N in place of the client's
# number, each from a loopback address of its own: statuses, bytes in all,
# the slowest, the peak RSS; PASS when every answer is whole or a 503 that
# says why and the peak stays under 256 MiB.
crowd() {
  local count=$1 target=$2 check=$3 i pids=() bad=0 peak
  reset_peak
  for i in $(seq "$count"); do
    fetch "$work/c$i" "127.0.0.$((i + 1))" "$base${target//N/$i}" "$check" &
    pids+=($!)
  done
  wait "${pids[@]}"
  # The ends of the downloads' bodies, written as curl ended.
  sleep 0.2
  for i in $(seq "$count"); do judge "$work/c$i" "$check" || bad=$((bad + 1)); done
  peak=$(rss VmHWM)
  cat "$work"/c*.status | awk '{ s[$1]++; b += $2; if ($3 > t) t = $3 }
    END { for (k in s) printf "%s x%d ", k, s[k]; printf "| %.1f MiB | slowest %.1f s ", b / 1048576, t }'
  echo -n "| peak RSS $peak MiB, $bad not whole | < 256 MiB, all whole or 503 | "
  verdict test "$peak" -lt 256 -a "$bad" -eq 0
  rm -f "$work"/c*.status "$work"/c*.body
}

start "$heavy"
echo
echo "| heavy case | statuses | bytes | time | memory | target | verdict |"
echo "|---|---|---|---|---|---|---|"
newest='(.entries | length) == 5000'
echo -n "| newest=5000, 16 clients, 1M-entry day | "
crowd 16 "/api/entries?$long&newest=5000&grep=e%7CzqN" "$newest"
echo -n "| newest=5000, 16 clients, 1 GB day | "
crowd 16 "/api/entries?$large&newest=5000&grep=e%7CzqN" "$newest"
echo -n "| jsonl download, 32 clients, 1M-entry day | "
crowd 32 "/api/entries?$long&format=jsonl&grep=done%7CzqN" download
echo -n "| raw download of the whole 1 GB day, 16 clients | "
crowd 16 "/api/entries?$large&format=raw&grep=done%7CzqN" download
echo -n "| a page deep in the 1 GB day, 16 clients | "
crowd 16 "/api/entries?$large&limit=200&cursor=20260203:14000000&grep=e%7CzqN" '(.entries | length) == 200'
echo -n "| raw download limit=10, 16 clients, 1 GB day | "
crowd 16 "/api/entries?$large&format=raw&limit=10&grep=zq%7CN" download

# The histogram of the 1 GB day, counted afresh: answered, or refused with
# a 503, by its deadline of 30 s.
reset_peak
read -r code took < <(curl -s -o "$work/histogram" -w '%{http_code} %{time_total}\n' "$base/api/histogram?$large&grep=zz%7Cday")
ok=false
if [[ $code == 200 ]]; then jq -e '.total > 0' "$work/histogram" >/dev/null && ok=true; fi
if [[ $code == 503 ]]; then jq -e '.error | length > 0' "$work/histogram" >/dev/null && ok=true; fi
peak=$(rss VmHWM)
below "${took:-99}" 31 && [[ $peak -lt 256 ]] || ok=false
echo -n "| histogram of the 1 GB day | $code | | $(awk -v t="$took" 'BEGIN { printf "%.1f s", t }') | peak RSS $peak MiB | < 31 s, 200 or a 503 that says why; < 256 MiB | "
verdict $ok

# /api/info while 8 clients hold every work slot with a costly pattern.
pids=()
for i in $(seq 8); do
  curl -s -o /dev/null "$base/api/entries?$wide&grep=%28.%7B100%7D%29%7B9%7Dz$i" &
  pids+=($!)
done
sleep 1
info=$(curl -s -o /dev/null -w '%{time_total}' "$base/api/info")
wait "${pids[@]}"
info=$(awk -v t="$info" 'BEGIN { printf "%.1f", t * 1000 }')
echo -n "| /api/info beside 8 pathological greps | | | $info ms | | < 100 ms | "
verdict below "$info" 100

# 400 different greps from 16 clients, then 3 s idle.
cat >"$work/greps.lua" <<LUA
local n = 0
request = function()
  n = n + 1
  return wrk.format("GET", "/api/entries?$long&limit=200&grep=done%20in%20" .. (n % 400) .. "%20")
end
LUA
idle=$(rss VmRSS)
reset_peak
load -t8 -c16 -d"${seconds}s" --timeout 30s --latency -s "$work/greps.lua" "$base/"
peak=$(rss VmHWM)
sleep 3
after=$(rss VmRSS)
non2xx=$(sed -n 's/^ *Non-2xx or 3xx responses: *\([0-9]*\)/non-2xx \1/p' "$work/wrk")
echo -n "| 400 greps, 16 clients | ${non2xx:-all 200} | | | peak RSS $peak MiB; $idle MiB before, $after MiB 3 s after | < 256 MiB, after within the cache's 64 MiB of before | "
verdict test "$peak" -lt 256 -a "$after" -le $((idle + 64))

curl -s -o /dev/null "$base/api/entries?$long&limit=500"
load -t8 -c128 -d"${seconds}s" --timeout 10s --latency -H "Accept-Encoding: gzip, deflate, br" \
  "$base/api/entries?$long&limit=500"
p99=$(ms 99%)
echo -n "| 128 clients offering gzip, a cached page | | | p50 $(ms 50%) ms, p99 $p99 ms | | p99 < 50 ms | "
verdict below "$p99" 50
stop

# Eight live streams, each from an address of its own, then a ninth: over
# the small folder, whose newest day a stream reads to its end before its
# first answer.
start "$data/small"
pids=()
for i in $(seq 8); do
  curl -s -N --max-time 4 --interface "127.0.0.$((i + 1))" -o /dev/null -w '%{http_code}\n' \
    "$base/api/follow" >"$work/stream.$i" &
  pids+=($!)
done
sleep 1
ninth=$(curl -s -N --max-time 2 --interface 127.0.0.10 -o /dev/null -w '%{http_code}' "$base/api/follow" || true)
wait "${pids[@]}" || true
streams=$(cat "$work"/stream.* | grep -c '^200$' || true)
echo -n "| a ninth client's live stream beside 8 | $ninth, the 8: $streams x200 | | | | 200 | "
verdict test "$ninth" = 200 -a "$streams" = 8
stop

# A token holder beside 600 connections that never start their TLS handshake.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:P-256 -nodes -days 1 -subj /CN=127.0.0.1 \
  -keyout "$work/tls.key" -out "$work/tls.crt" 2>/dev/null
token=bench-token-of-the-viewer-load
echo "$token" >"$work/token"
chmod 600 "$work/token"
start "$data/small" --tls-cert "$work/tls.crt" --tls-key "$work/tls.key" --token-file "$work/token"
port=${base##*:}
(
  ulimit -n 2048
  for _ in $(seq 600); do exec {fd}<>"/dev/tcp/127.0.0.1/$port"; done
  touch "$work/bare"
  exec sleep 60
) &
holder=$!
for _ in $(seq 200); do [[ -f $work/bare ]] && break; sleep 0.05; done
[[ -f $work/bare ]] || { echo "viewer-load: the 600 connections did not open" >&2; exit 2; }
read -r code took < <(curl -sk --interface 127.0.0.2 -H "Authorization: Bearer $token" -o /dev/null \
  -w '%{http_code} %{time_total}\n' "$base/api/info")
took=$(awk -v t="$took" 'BEGIN { printf "%.1f", t * 1000 }')
ok=false
[[ $code == 200 ]] && below "$took" 200 && ok=true
echo -n "| a token holder beside 600 bare TLS connections | $code | | $took ms | | 200 in < 200 ms | "
verdict $ok
kill "$holder" && wait "$holder" 2>/dev/null || true
holder=
stop

exit "$failed"
