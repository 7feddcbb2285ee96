#!/usr/bin/env bash
# logcore search against Debian's lnav over the 201 MiB, 30-day folder of
# bench/reader-bench.sh: the time to the first screen (lnav in a 120x40
# terminal, until a log text is drawn) against the time to logcore's first
# line, and the time to the whole index (lnav -n -q, which indexes every file
# before it runs its commands) against logcore's whole output into a pipe.
# Medians of ROUNDS; PASS when logcore is ahead on both.
#   bench/lnav-bench.sh [LOGCORE] [ROUNDS] [MEGABYTES] [DAYS]
# lnav reads the lines through bench/lnav-format.json, in a configuration and
# home directory of its own under build/lnav-bench/.
set -euo pipefail
cd "$(dirname "$0")/.."
logcore=${1:-build/bench/logcore}
rounds=${2:-3}
megabytes=${3:-200}
days=${4:-30}
folder=build/reader-bench/logs-${megabytes}MB-${days}d
work=$PWD/build/lnav-bench
export TZ=UTC LC_ALL=C
if [[ ! -f $folder/done ]]; then
  echo "no $folder: run bench/reader-bench.sh --logcore $logcore --megabytes $megabytes --days $days --data build/reader-bench first" >&2
  exit 1
fi
command -v lnav >/dev/null || { echo "no lnav: apt-get install -y --no-remove lnav" >&2; exit 1; }
rm -rf "$work" && mkdir -p "$work/config/formats/installed" "$work/home"
cp bench/lnav-format.json "$work/config/formats/installed/logpi_day.json"
export HOME=$work/home
files=("$folder"/2026*.txt)
lnav=(lnav -I "$work/config")

# The format must take every line, or lnav's index is not the same work.
lines=$(cat "${files[@]}" | wc -l)
indexed=$("${lnav[@]}" -n -c ';SELECT count(*) AS n FROM logpi_day' "${files[@]}" | tail -n 1 | tr -d ' ')
if [[ $indexed != "$lines" ]]; then
  echo "lnav's format took $indexed of $lines lines" >&2
  exit 1
fi

# Seconds until a log text appears on lnav's screen, in a terminal of its own.
firstScreen() {
  python3 - "$@" <<'PY'
import fcntl, os, pty, re, select, signal, struct, sys, termios, time
start = time.time()
pid, fd = pty.fork()
if pid == 0:
    os.environ["TERM"] = "xterm-256color"
    os.execvp(sys.argv[1], sys.argv[1:])
fcntl.ioctl(fd, termios.TIOCSWINSZ, struct.pack("HHHH", 40, 120, 0, 0))
texts = re.compile(rb"valve open|established|MB free|completed in|frames lost|> limit")
seen, first = b"", None
while first is None and time.time() - start < 300:
    if select.select([fd], [], [], 0.5)[0]:
        try:
            seen = seen[-4096:] + os.read(fd, 65536)
        except OSError:
            break
        if texts.search(seen):
            first = time.time() - start
os.kill(pid, signal.SIGTERM)
os.waitpid(pid, 0)
print("%.3f" % first if first is not None else "inf")
PY
}

# Wall seconds of "$@" with its output into a pipe, and seconds to its first line.
wallAndFirst() {
  local start first end
  start=$(date +%s.%N)
  first=$("$@" | { IFS= read -r _ || true; date +%s.%N; cat >/dev/null; })
  end=$(date +%s.%N)
  awk -v s="$start" -v f="$first" -v e="$end" 'BEGIN { printf "%.3f %.3f\n", e - s, f - s }'
}

median() { sort -n | awk '{ t[NR] = $1 } END { print t[int((NR + 1) / 2)] }'; }

lnavFirst=() lnavIndex=() coreFirst=() coreWall=()
for ((i = 0; i < rounds; i++)); do
  lnavFirst+=("$(firstScreen "${lnav[@]}" "${files[@]}")")
  read -r wall _ < <(wallAndFirst "${lnav[@]}" -n -q -c ':goto 0' "${files[@]}")
  lnavIndex+=("$wall")
  read -r wall first < <(wallAndFirst "$logcore" search -D "$folder" --since 2026-01-01 --until 2026-02-01 -o raw)
  coreWall+=("$wall") coreFirst+=("$first")
done
lf=$(printf '%s\n' "${lnavFirst[@]}" | median)
li=$(printf '%s\n' "${lnavIndex[@]}" | median)
cf=$(printf '%s\n' "${coreFirst[@]}" | median)
cw=$(printf '%s\n' "${coreWall[@]}" | median)

echo "$(du -cm "${files[@]}" | tail -n 1 | cut -f 1) MiB, $lines lines in ${#files[@]} day files; $rounds rounds; $(lnav -V); $logcore"
printf '| %-44s | %8s | %9s | %14s | %s |\n' "measure" "lnav s" "logcore s" "logcore / lnav" "verdict"
printf '|%s|%s|%s|%s|%s|\n' "----------------------------------------------" "---------:" "----------:" "---------------:" "---"
verdictRow() {
  printf '| %-44s | %8s | %9s | %14s | %s |\n' "$1" "$2" "$3" \
    "$(awk -v a="$3" -v b="$2" 'BEGIN { printf "%.3f", a / b }')" \
    "$(awk -v a="$3" -v b="$2" 'BEGIN { print a < b ? "PASS" : "FAIL" }')"
}
verdictRow "first screen / first line" "$lf" "$cf"
verdictRow "whole index / whole output" "$li" "$cw"
