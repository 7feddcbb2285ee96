#!/usr/bin/env bash
# The collector's path into the store, end to end: logcore forward sends a
# day of ENTRIES entries to rsyslog (contrib/rsyslog's logpi-fleet.conf with
# logpi-store.conf, imrelp on 127.0.0.1), whose omprog action runs logcore
# ingest into a ClickHouse of the bench's own. Each row: entries per second
# until rsyslog acknowledged the last one (the forwarder's state file says
# the day sent whole), and until the store holds the last one; CPU seconds
# per entry and peak resident memory of ingest. Each row is the median of
# RUNS rounds. It fails when a part fails or when the store holds other
# entries than the day's, each once; a row that misses its target says FAIL,
# and then the exit status is 1.
#   bench/store-path-bench.sh [LOGCORE] [ENTRIES]
#   RUNS=3; MODES="store both" (the store alone, or beside the central tree)
# Targets: into the store at least 119,000 entries a second (the forwarder's
# own rate to rsyslog, bench/forward-bench.sh, --window 4096); ingest's peak
# resident memory under 64 MiB.
set -euo pipefail
if [[ ${1:-} == -h || ${1:-} == --help ]]; then
  sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'
  exit 0
fi
cd "$(dirname "$0")/.."
logcore=$(realpath "${1:-build/default/logcore}")
entries=${2:-1000000}
runs=${RUNS:-3}
modes=${MODES:-store both}
work=$PWD/build/store-path-bench
export TZ=Europe/Berlin LC_ALL=C
[[ -x $logcore ]] || { echo "store-path-bench: no logcore at $logcore" >&2; exit 2; }
command -v rsyslogd >/dev/null || { echo "store-path-bench: no rsyslogd" >&2; exit 2; }
command -v clickhouse-server >/dev/null || { echo "store-path-bench: no clickhouse-server" >&2; exit 2; }
rm -rf "$work" && mkdir -p "$work/device/logs"
day=$work/device/logs/20261226.txt
results=$work/results

fail() {
  echo "store-path-bench: $*" >&2
  exit 2
}
store_pid='' collector_pid='' forwarder_pid=''
clean_up() {
  for pid in $forwarder_pid $collector_pid $store_pid; do kill "$pid" 2>/dev/null || true; done
  for pid in $forwarder_pid $collector_pid $store_pid; do wait "$pid" 2>/dev/null || true; done
}
trap clean_up EXIT

free_port() {
  python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'
}

# Lines as the plug-in writes them (as bench/forward-bench.sh makes them).
awk -v n="$entries" 'BEGIN {
  srand(7); split("10000 20000 30000 40000 50000 70000", modules, " ");
  for (i = 0; i < n; i++) {
    s = int(i * 86400 / n); r = rand(); level = r < .5 ? 25 : r < .8 ? 50 : r < .95 ? 75 : 100;
    text = sprintf("request %d of pump %d done in %d ms", i, int(rand() * 64), int(rand() * 900));
    while (length(text) < 20 + int(rand() * 100)) text = text " & retry <queue>";
    printf "TM=%02d:%02d:%02d;LV=%d;PI=%s;TX=%s\n", int(s / 3600), int(s % 3600 / 60), s % 60, level, modules[1 + int(rand() * 6)], text;
  }}' >"$day"
day_bytes=$(stat -c %s "$day")
echo "day file: $entries entries, $day_bytes bytes; $runs rounds"

http=$(free_port) tcp=$(free_port) port=$(free_port)
store=http://127.0.0.1:$http
query() { curl -sS --fail --data-binary @- "$store/?database=logpi"; }

start_store() {
  rm -rf "$work/store"
  bash scripts/clickhouse-scratch-server.sh "$work/store" "$http" "$tcp" >"$work/store.out" 2>&1 &
  store_pid=$!
  for _ in $(seq 600); do
    curl -s "$store/ping" >/dev/null 2>&1 && break
    kill -0 "$store_pid" 2>/dev/null || fail "ClickHouse did not start: $(cat "$work/store.out")"
    sleep 0.05
  done
  "$logcore" ingest --to "$store" --create >/dev/null || fail "ingest --create failed"
}
stop_store() {
  kill "$store_pid" && wait "$store_pid" 2>/dev/null || true
  store_pid=''
}

# The collector as the test harness runs it: the store alone, or both.
start_collector() {
  local mode=$1 root=$work/collector ruleset=logpi-store
  [[ $mode == both ]] && ruleset=logpi-fleet
  rm -rf "$root" && mkdir -p "$root/work" "$root/fleet"
  {
    echo "global(workDirectory=\"$root/work\")"
    sed -e "s#/srv/fleet/#$root/fleet/#g" \
        -e "s#/usr/libexec/logpi/logpi-fleet-write#$PWD/contrib/rsyslog/logpi-fleet-write#g" \
        -e "s#input(type=\"imrelp\" port=\"2514\" maxDataSize=\"2m\" ruleset=\"logpi-fleet\")#input(type=\"imrelp\" address=\"127.0.0.1\" port=\"$port\" maxDataSize=\"2m\" ruleset=\"$ruleset\")#" \
        contrib/rsyslog/logpi-fleet.conf
    sed -e "s#binary=\"/usr/bin/logcore ingest --to http://127.0.0.1:8123 --journal /var/spool/rsyslog/#binary=\"$logcore ingest --to $store --journal $root/work/#" \
        -e "s#logpi-ingest.journal\"#logpi-ingest.journal\" output=\"$root/ingest.err\"#" \
        contrib/rsyslog/logpi-store.conf
  } >"$root/rsyslog.conf"
  [[ $mode == both ]] && sed -i 's/^  # call logpi-store$/  call logpi-store/' "$root/rsyslog.conf"
  grep -q "ingest --to $store" "$root/rsyslog.conf" || fail "contrib/rsyslog/logpi-store.conf has a new shape"
  rsyslogd -n -f "$root/rsyslog.conf" -i "$root/pid" >"$root/out.log" 2>&1 &
  collector_pid=$!
  for _ in $(seq 200); do
    (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && return 0
    kill -0 "$collector_pid" 2>/dev/null || break
    sleep 0.05
  done
  fail "the collector did not start: $(cat "$root/out.log")"
}
stop_collector() {
  kill "$collector_pid" && wait "$collector_pid" 2>/dev/null || true
  collector_pid=''
}

# The ingest rsyslog runs: its pid, its CPU seconds and its peak RSS in kB.
ingest_pid() { pgrep -P "$collector_pid" -f ' ingest --to ' | head -1; }
ingest_figures() {
  local pid=$1 ticks
  ticks=$(getconf CLK_TCK)
  awk -v t="$ticks" '{ print ($14 + $15) / t }' "/proc/$pid/stat"
  awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status"
}

run() {
  local mode=$1 name
  name="forward -> rsyslog -> ingest -> ClickHouse ($mode)"
  start_store
  start_collector "$mode"
  rm -f "$work/cursor" "$work/cursor.lock"
  local began acked='' stored='' count=0 deadline=$((SECONDS + 600))
  began=$(date +%s.%N)
  "$logcore" forward -D "$work/device/logs" --to "relp://127.0.0.1:$port" --state "$work/cursor" \
    --device dev-1 --window 4096 2>"$work/forward.err" &
  forwarder_pid=$!
  while :; do
    if [[ -z $acked ]] && grep -q " $day_bytes $day_bytes " "$work/cursor" 2>/dev/null; then
      acked=$(date +%s.%N)
    fi
    count=$(echo "SELECT count() FROM entries" | query 2>/dev/null || echo 0)
    if ((count >= entries)); then
      stored=$(date +%s.%N)
      [[ $acked ]] || acked=$stored
      break
    fi
    kill -0 "$forwarder_pid" 2>/dev/null || fail "the forwarder ended: $(tail -5 "$work/forward.err")"
    kill -0 "$collector_pid" 2>/dev/null || fail "rsyslogd ended: $(tail -5 "$work/collector/out.log")"
    ((SECONDS < deadline)) || fail "$name: not done in 600 s ($count stored)"
    sleep 0.1
  done
  local pid cpu rss
  pid=$(ingest_pid)
  [[ $pid ]] || fail "no ingest running"
  { read -r cpu; read -r rss; } < <(ingest_figures "$pid")
  kill "$forwarder_pid" && wait "$forwarder_pid" 2>/dev/null || true
  forwarder_pid=''
  stop_collector
  local keys final
  final=$(echo "SELECT count() FROM entries FINAL" | query)
  keys=$(echo "SELECT uniqExact(device, day, file, offset) FROM entries" | query)
  ((final == entries && keys == entries)) ||
    fail "$name: the store holds $final rows, $keys keys, not $entries"
  stop_store
  awk -v n="$entries" -v a="$(echo "$acked - $began" | bc)" -v t="$(echo "$stored - $began" | bc)" \
      -v c="$cpu" -v r="$rss" -v name="$name" -v out="$results" \
    'BEGIN { printf "%-48s acknowledged %7.0f/s  stored %7.0f/s  ingest %5.2f us CPU/entry, peak RSS %5.1f MiB\n", name, n / a, n / t, c * 1e6 / n, r / 1024
             printf "%s|%f|%f|%f|%f\n", name, n / a, n / t, c * 1e6 / n, r / 1024 >>out }'
}

: >"$results"
for round in $(seq "$runs"); do
  echo "round $round"
  for mode in $modes; do run "$mode"; done
done

echo
echo "median of $runs rounds, $entries entries:"
awk -F'|' '
  function median(list, count,   sorted, i, j, t) {
    split(list, sorted, " ")
    for (i = 1; i <= count; i++) for (j = i + 1; j <= count; j++)
      if (sorted[j] + 0 < sorted[i] + 0) { t = sorted[i]; sorted[i] = sorted[j]; sorted[j] = t }
    return count % 2 ? sorted[(count + 1) / 2] : (sorted[count / 2] + sorted[count / 2 + 1]) / 2
  }
  !($1 in count) { order[++names] = $1 }
  { count[$1]++; acked[$1] = acked[$1] " " $2; stored[$1] = stored[$1] " " $3; cpu[$1] = cpu[$1] " " $4; rss[$1] = rss[$1] " " $5 }
  END {
    missed = 0
    for (i = 1; i <= names; i++) {
      n = order[i]; s = median(stored[n], count[n]); m = median(rss[n], count[n])
      ok = s >= 119000 && m < 64
      missed += !ok
      printf "%-48s acknowledged %7.0f/s  stored %7.0f/s  ingest %5.2f us CPU/entry, peak RSS %5.1f MiB  %s\n",
        n, median(acked[n], count[n]), s, median(cpu[n], count[n]), m,
        ok ? "PASS" : "FAIL (target: stored >= 119000/s, RSS < 64 MiB)"
    }
    exit missed > 0
  }' "$results"
