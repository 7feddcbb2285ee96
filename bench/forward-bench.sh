#!/usr/bin/env bash
# logcore forward against rsyslog's own imfile -> omrelp, each sending the same
# day of 1,000,000 entries to the same local collector (contrib/rsyslog's
# configuration, imrelp on 127.0.0.1): entries per second until the collector
# has written the last one, CPU seconds per entry of the sender, and its peak
# resident memory.
#   bench/forward-bench.sh [LOGCORE] [ENTRIES]
set -euo pipefail
cd "$(dirname "$0")/.."
logcore=$(realpath "${1:-build/default/logcore}")
entries=${2:-1000000}
work=$PWD/build/forward-bench
export TZ=Europe/Berlin LC_ALL=C
rm -rf "$work" && mkdir -p "$work/device/logs"
day=$work/device/logs/20261226.txt

# Lines as the plug-in writes them: four levels, six modules, 20 to 120 bytes of text.
awk -v n="$entries" 'BEGIN {
  srand(7); split("10000 20000 30000 40000 50000 70000", modules, " ");
  for (i = 0; i < n; i++) {
    s = int(i * 86400 / n); r = rand(); level = r < .5 ? 25 : r < .8 ? 50 : r < .95 ? 75 : 100;
    text = sprintf("request %d of pump %d done in %d ms", i, int(rand() * 64), int(rand() * 900));
    while (length(text) < 20 + int(rand() * 100)) text = text " & retry <queue>";
    printf "TM=%02d:%02d:%02d;LV=%d;PI=%s;TX=%s\n", int(s / 3600), int(s % 3600 / 60), s % 60, level, modules[1 + int(rand() * 6)], text;
  }}' >"$day"
echo "day file: $entries entries, $(stat -c %s "$day") bytes"

port=$(python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])')

# The collector: the shipped configuration, on a free port; what is no entry
# of a device (imfile's messages) goes to one plain file, so that both
# senders make it write a million lines.
start_collector() {
  local root=$work/collector
  rm -rf "$root" && mkdir -p "$root/work" "$root/fleet"
  sed -e "s#/srv/fleet/#$root/fleet/#g" \
      -e "s#/usr/libexec/logpi/logpi-fleet-write#$PWD/contrib/rsyslog/logpi-fleet-write#g" \
      -e "s#input(type=\"imrelp\" port=\"2514\"#input(type=\"imrelp\" address=\"127.0.0.1\" port=\"$port\"#" \
      -e "s#^  if \$!rfc5424-sd!logpi@32473!day == \"\" or \$!rfc5424-sd!logpi@32473!tm == \"\" then stop#  if \$!rfc5424-sd!logpi@32473!day == \"\" then { action(type=\"omfile\" file=\"$root/fleet/imfile.txt\" template=\"bench-plain\") stop }#" \
      contrib/rsyslog/logpi-fleet.conf >"$root/rsyslog.conf"
  sed -i "1i global(workDirectory=\"$root/work\")\ntemplate(name=\"bench-plain\" type=\"string\" string=\"%msg%\\\\n\")" "$root/rsyslog.conf"
  rsyslogd -n -f "$root/rsyslog.conf" -i "$root/pid" >"$root/out.log" 2>&1 &
  collector_pid=$!
  for _ in $(seq 200); do
    (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null && return 0
    sleep 0.05
  done
  echo "the collector did not start: $(cat "$root/out.log")" >&2
  exit 1
}
stop_collector() { kill "$collector_pid"; wait "$collector_pid" 2>/dev/null || true; }

# Runs "$@" under /usr/bin/time until FILE has the entries; prints the figures.
measure() {
  local name=$1 file=$2
  shift 2
  local began
  began=$(date +%s.%N)
  /usr/bin/time -f "%U %S %M" -o "$work/$name.time" "$@" 2>"$work/$name.err" &
  local timer=$!
  local deadline=$((SECONDS + 600))
  while [[ $(cat "$file" 2>/dev/null | wc -l) -lt $entries ]]; do
    ((SECONDS < deadline)) || { echo "$name: not done in 600 s" >&2; break; }
    sleep 0.1
  done
  local done_at
  done_at=$(date +%s.%N)
  kill -TERM "$(pgrep -P "$timer")" 2>/dev/null || true
  wait "$timer" 2>/dev/null || true
  read -r user system rss <"$work/$name.time"
  awk -v n="$entries" -v t="$(echo "$done_at - $began" | bc)" -v u="$user" -v s="$system" -v r="$rss" -v name="$name" \
    'BEGIN { printf "%-28s %9.0f entries/s  %6.2f us CPU/entry  peak RSS %6.1f MiB  (%.2f s)\n", name, n / t, (u + s) * 1e6 / n, r / 1024, t }'
}

start_collector
measure "logcore forward" "$work/collector/fleet/dev-1/logs/20261226.txt" \
  "$logcore" forward -D "$work/device/logs" --to "relp://127.0.0.1:$port" --state "$work/cursor" --device dev-1 ${FORWARD_ARGS:-}
stop_collector
[[ ${FORWARD_ONLY:-} ]] && exit 0

start_collector
mkdir -p "$work/sender"
cat >"$work/sender/rsyslog.conf" <<CONF
global(workDirectory="$work/sender")
module(load="imfile")
module(load="omrelp")
input(type="imfile" file="$day" tag="dev-1" ruleset="out")
ruleset(name="out") {
  action(type="omrelp" target="127.0.0.1" port="$port" template="RSYSLOG_SyslogProtocol23Format")
}
CONF
measure "rsyslog imfile -> omrelp" "$work/collector/fleet/imfile.txt" \
  rsyslogd -n -f "$work/sender/rsyslog.conf" -i "$work/sender/pid"
stop_collector
cmp -s "$day" "$work/collector/fleet/dev-1/logs/20261226.txt" 2>/dev/null &&
  echo "the collector's day file equals the device's, byte for byte" || true
