#!/usr/bin/env bash
# logcore forward against rsyslog's own imfile -> omrelp, each sending the same
# day of 1,000,000 entries to the same local collector (contrib/rsyslog's
# configuration, imrelp on 127.0.0.1), at each window of WINDOWS: entries per
# second until the collector has written the last one, CPU seconds per entry
# of the sender, and its peak resident memory. The senders take turns, round
# after round, and each row is the median of RUNS rounds. It fails when a
# sender or the collector fails, or when the collector's copy of logcore's day
# differs from the device's; a row that misses its target says FAIL, and then
# the exit status is 1.
#   bench/forward-bench.sh [LOGCORE] [ENTRIES]
#   RUNS=5 WINDOWS="1024 4096"; FORWARD_ARGS="..." for logcore; FORWARD_ONLY=1 skips rsyslog's sender
# The senders' rows write the day files with omfile; a last row in each round
# forwards through the shipped collector's confirming writer, without a target.
set -euo pipefail
cd "$(dirname "$0")/.."
logcore=$(realpath "${1:-build/default/logcore}")
entries=${2:-1000000}
runs=${RUNS:-5}
windows=${WINDOWS:-1024 4096}
work=$PWD/build/forward-bench
export TZ=Europe/Berlin LC_ALL=C
rm -rf "$work" && mkdir -p "$work/device/logs"
day=$work/device/logs/20261226.txt
results=$work/results

fail() {
  echo "forward-bench: $*" >&2
  exit 2
}
# What is still running when it ends, by pid: the sender, the collector.
collector_pid='' timer_pid=''
clean_up() {
  if [[ $timer_pid ]] && kill -0 "$timer_pid" 2>/dev/null; then
    kill -TERM "$(pgrep -P "$timer_pid")" 2>/dev/null || true
  fi
  if [[ $collector_pid ]]; then kill "$collector_pid" 2>/dev/null || true; fi
}
trap clean_up EXIT

# Lines as the plug-in writes them: four levels, six modules, 20 to 120 bytes of text.
awk -v n="$entries" 'BEGIN {
  srand(7); split("10000 20000 30000 40000 50000 70000", modules, " ");
  for (i = 0; i < n; i++) {
    s = int(i * 86400 / n); r = rand(); level = r < .5 ? 25 : r < .8 ? 50 : r < .95 ? 75 : 100;
    text = sprintf("request %d of pump %d done in %d ms", i, int(rand() * 64), int(rand() * 900));
    while (length(text) < 20 + int(rand() * 100)) text = text " & retry <queue>";
    printf "TM=%02d:%02d:%02d;LV=%d;PI=%s;TX=%s\n", int(s / 3600), int(s % 3600 / 60), s % 60, level, modules[1 + int(rand() * 6)], text;
  }}' >"$day"
echo "day file: $entries entries, $(stat -c %s "$day") bytes; $runs rounds"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

# The collector: the shipped configuration, on a free port; what is no entry
# of a device (imfile's messages) goes to one plain file, so that both
# senders make it write a million lines. For the senders' rows it writes the
# day files with omfile, as the plain file is written: the shipped writer
# confirms each entry, and its rate, lower than either sender's, would be
# all the rows measured. With "shipped" the writer stays, for a row of its own.
start_collector() {
  local mode=${1:-omfile} root=$work/collector
  rm -rf "$root" && mkdir -p "$root/work" "$root/fleet"
  sed -e "s#/srv/fleet/#$root/fleet/#g" \
      -e "s#/usr/libexec/logpi/logpi-fleet-write#$PWD/contrib/rsyslog/logpi-fleet-write#g" \
      -e "s#input(type=\"imrelp\" port=\"2514\"#input(type=\"imrelp\" address=\"127.0.0.1\" port=\"$port\"#" \
      -e "s#^  if \$!rfc5424-sd!logpi@32473!day == \"\" or \$!rfc5424-sd!logpi@32473!tm == \"\" then stop#  if \$!rfc5424-sd!logpi@32473!day == \"\" then { action(type=\"omfile\" file=\"$root/fleet/imfile.txt\" template=\"bench-plain\") stop }#" \
      contrib/rsyslog/logpi-fleet.conf >"$root/rsyslog.conf"
  grep -q 'bench-plain' "$root/rsyslog.conf" || fail "contrib/rsyslog/logpi-fleet.conf has a new shape"
  if [[ $mode == omfile ]]; then
    perl -0pi -e 's#  set \$\.write = .*?queue\.saveOnShutdown="on"\)\n#  action(type="omfile" dynaFile="logpi-day-file" template="logpi-line" dynaFileCacheSize="100" createDirs="on")\n#s' \
      "$root/rsyslog.conf"
    grep -q 'type="omprog"' "$root/rsyslog.conf" && fail "contrib/rsyslog/logpi-fleet.conf's writer has a new shape"
  fi
  sed -i "1i global(workDirectory=\"$root/work\")\ntemplate(name=\"bench-plain\" type=\"string\" string=\"%msg%\\\\n\")" "$root/rsyslog.conf"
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
  kill -0 "$collector_pid" 2>/dev/null || fail "the collector ended under load: $(cat "$work/collector/out.log")"
  kill "$collector_pid"
  wait "$collector_pid" 2>/dev/null || true
  collector_pid=''
}

lines() { { wc -l <"$1"; } 2>/dev/null || echo 0; }

# Runs "$@" under /usr/bin/time until FILE has the entries, then stops it with
# SIGTERM, which it must end on with status 0; prints the figures and adds
# them to the results as "NAME RATE CPU RSS".
measure() {
  local name=$1 file=$2
  shift 2
  local began done_at
  began=$(date +%s.%N)
  /usr/bin/time -f "%U %S %M" -o "$work/time" "$@" 2>"$work/err" &
  local timer=$!
  timer_pid=$timer
  local deadline=$((SECONDS + 600))
  while (($(lines "$file") < entries)); do
    kill -0 "$timer" 2>/dev/null || fail "$name ended before the collector had every entry: $(tail -5 "$work/err")"
    if ((SECONDS >= deadline)); then
      kill -TERM "$(pgrep -P "$timer")" 2>/dev/null || true
      fail "$name: not done in 600 s"
    fi
    sleep 0.05
  done
  done_at=$(date +%s.%N)
  kill -TERM "$(pgrep -P "$timer")" 2>/dev/null || true
  local status=0
  wait "$timer" || status=$?
  ((status == 0)) || fail "$name ended with status $status: $(tail -5 "$work/err")"
  local user system rss
  read -r user system rss < <(tail -1 "$work/time")
  awk -v n="$entries" -v t="$(echo "$done_at - $began" | bc)" -v u="$user" -v s="$system" -v r="$rss" -v name="$name" -v out="$results" \
    'BEGIN { printf "%-48s %9.0f entries/s  %6.2f us CPU/entry  peak RSS %6.1f MiB  (%.2f s)\n", name, n / t, (u + s) * 1e6 / n, r / 1024, t
             printf "%s|%f|%f|%f\n", name, n / t, (u + s) * 1e6 / n, r / 1024 >>out }'
}

run_logcore() {
  local window=$1 mode=${2:-omfile} name="logcore forward --window $1"
  [[ $mode == omfile ]] || name="$name, shipped writer"
  rm -f "$work/cursor" "$work/cursor.lock"
  start_collector "$mode"
  local central=$work/collector/fleet/dev-1/logs/20261226.txt
  # shellcheck disable=SC2086
  measure "$name" "$central" \
    "$logcore" forward -D "$work/device/logs" --to "relp://127.0.0.1:$port" --state "$work/cursor" \
    --device dev-1 --window "$window" ${FORWARD_ARGS:-}
  stop_collector
  if [[ $mode == omfile ]]; then
    cmp -s "$day" "$central" || fail "the collector's day file differs from the device's ($name)"
  else
    # Every entry once; the writer's disk-assisted queue may change their order under load.
    cmp -s <(sort "$day") <(sort "$central") ||
      fail "the collector's day file holds other entries than the device's ($name)"
  fi
}

run_omrelp() {
  local window=$1
  start_collector
  rm -rf "$work/sender" && mkdir -p "$work/sender"
  cat >"$work/sender/rsyslog.conf" <<CONF
global(workDirectory="$work/sender")
module(load="imfile")
module(load="omrelp")
input(type="imfile" file="$day" tag="dev-1" ruleset="out")
ruleset(name="out") {
  action(type="omrelp" target="127.0.0.1" port="$port" windowSize="$window" template="RSYSLOG_SyslogProtocol23Format")
}
CONF
  measure "rsyslog imfile -> omrelp, window $window" "$work/collector/fleet/imfile.txt" \
    rsyslogd -n -f "$work/sender/rsyslog.conf" -i "$work/sender/pid"
  stop_collector
}

: >"$results"
for round in $(seq "$runs"); do
  echo "round $round"
  for window in $windows; do
    run_logcore "$window"
    [[ ${FORWARD_ONLY:-} ]] || run_omrelp "$window"
  done
  run_logcore 4096 shipped
done

# The medians, and each target: logcore at 1,024 sends at least as fast as
# omrelp at 1,024; at 4,096, at least 100,000 entries a second.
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
  { count[$1]++; rate[$1] = rate[$1] " " $2; cpu[$1] = cpu[$1] " " $3; rss[$1] = rss[$1] " " $4 }
  END {
    for (i = 1; i <= names; i++) {
      n = order[i]; r[n] = median(rate[n], count[n])
    }
    missed = 0
    for (i = 1; i <= names; i++) {
      n = order[i]; verdict = ""
      if (n == "logcore forward --window 1024" && ("rsyslog imfile -> omrelp, window 1024" in r)) {
        ok = r[n] >= r["rsyslog imfile -> omrelp, window 1024"]
        verdict = sprintf("%s (target: >= omrelp at 1024, %.0f/s)", ok ? "PASS" : "FAIL", r["rsyslog imfile -> omrelp, window 1024"])
        missed += !ok
      } else if (n == "logcore forward --window 4096") {
        ok = r[n] >= 100000
        verdict = sprintf("%s (target: >= 100000/s)", ok ? "PASS" : "FAIL")
        missed += !ok
      }
      printf "%-48s %9.0f entries/s  %6.2f us CPU/entry  peak RSS %6.1f MiB  %s\n", n, r[n],
        median(cpu[n], count[n]), median(rss[n], count[n]), verdict
    }
    exit missed ? 1 : 0
  }' "$results"
