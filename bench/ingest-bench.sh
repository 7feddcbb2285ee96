#!/usr/bin/env bash
# logcore ingest against the floor of the same rows inserted as TabSeparated
# by curl in one INSERT (and as RowBinary, the format ingest sends), on a ClickHouse server of the bench's own
# (scripts/clickhouse-scratch-server.sh). Rounds interleave the two, their
# order changing every round; every command's exit status is checked.
set -euo pipefail

usage() {
  cat <<'USAGE'
usage: bench/ingest-bench.sh [options]
  --logcore PATH   the logcore measured (default: build/bench/logcore)
  --entries N      entries sent (default: 1000000)
  --days N         the day files they come from (default: 4)
  --batch N        messages a transaction, as rsyslog's dequeueBatchSize (default: 20000)
  --rounds N       turns of every row, at least 5 (default: 5)
  --help           this text
Pre-made omprog lines (BEGIN TRANSACTION, messages, COMMIT TRANSACTION) go to
logcore ingest's standard input, into a fresh database each turn; the same
entries sent again go into a database that holds them all. Prints per row the
median wall time of its turns with their minimum and maximum, entries per
second and peak RSS; then the stored bytes after OPTIMIZE against the day
files' bytes; PASS or FAIL against each target. A command that fails is a
FAIL, and the script then exits with 1.
USAGE
}

cd "$(dirname "$0")/.."
logcore=build/bench/logcore
entries=1000000
days=4
batch=20000
rounds=5
while (($#)); do
  case $1 in
    --help) usage; exit 0 ;;
    --logcore|--entries|--days|--batch|--rounds)
      (($# >= 2)) || { echo "ingest-bench: $1 needs a value" >&2; exit 2; }
      case $1 in
        --logcore) logcore=$2 ;;
        --entries) entries=$2 ;;
        --days) days=$2 ;;
        --batch) batch=$2 ;;
        --rounds) rounds=$2 ;;
      esac
      shift 2 ;;
    *) echo "ingest-bench: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done
for number in "$entries" "$days" "$batch" "$rounds"; do
  [[ $number =~ ^[1-9][0-9]*$ ]] || { echo "ingest-bench: '$number' is no count" >&2; exit 2; }
done
((rounds >= 5)) || { echo "ingest-bench: at least 5 rounds" >&2; exit 2; }
((days <= 28)) || { echo "ingest-bench: at most 28 days" >&2; exit 2; }
[[ -x $logcore ]] || { echo "ingest-bench: no logcore at '$logcore' (see --help)" >&2; exit 2; }
for tool in clickhouse-server curl awk /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "ingest-bench: $tool is missing" >&2; exit 2; }
done
export TZ=UTC LC_ALL=C

work=$(mktemp -d "${TMPDIR:-/tmp}/ingest-bench.XXXXXX")
server=
cleanup() {
  if [[ -n $server ]]; then
    kill "$server" 2>/dev/null || true
    wait "$server" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT

free_port() {
  local port
  for _ in $(seq 100); do
    port=$((20000 + RANDOM % 40000))
    if ! (exec 3<>/dev/tcp/127.0.0.1/$port) 2>/dev/null; then echo "$port"; return; fi
  done
  echo "ingest-bench: no free port" >&2
  exit 1
}
http=$(free_port)
tcp=$(free_port)
scripts/clickhouse-scratch-server.sh "$work/store" "$http" "$tcp" >"$work/server.out" 2>&1 &
server=$!
url=http://127.0.0.1:$http
for _ in $(seq 600); do
  curl -sf "$url/ping" >/dev/null 2>&1 && break
  kill -0 "$server" 2>/dev/null || { echo "ingest-bench: FAIL: the server ended, see $work/server.out" >&2; exit 1; }
  sleep 0.1
done
curl -sf "$url/ping" >/dev/null || { echo "ingest-bench: FAIL: no server on $url" >&2; exit 1; }

# The entries of DAYS day files as the plug-in writes them (the reader
# bench's texts: levels 25/50/75/100 at 50/30/15/5 %, six modules, 20 to 200
# bytes), each also as the collector hands it to ingest and as a
# TabSeparated row of the same columns for the floor.
echo "generating $entries entries of $days day files under $work" >&2
mkdir -p "$work/logs"
awk -v entries="$entries" -v days="$days" -v batch="$batch" -v dir="$work" 'BEGIN {
  srand(14); split("10000 20000 30000 40000 50000 70000", modules, " ");
  split("Pump Valve Sensor Stream Disk Http", names, " ");
  split("Connection to 10.0.%d.%d established|Pump %d pressure %d bar, valve open|Temperature sensor %d reads %d C > limit|Frame drop on stream %d: %d frames lost & resync|Disk usage at %d%%, %d MB free|Request %d completed in %d ms", texts, "|");
  lines = dir "/lines"; rows = dir "/rows.tsv"; perDay = int(entries / days); sent = 0;
  for (d = 0; d < days; d++) {
    day = sprintf("202601%02d", d + 1); name = sprintf("%s/logs/%s.txt", dir, day);
    count = d < days - 1 ? perDay : entries - perDay * (days - 1); offset = 0;
    for (i = 0; i < count; i++) {
      r = rand(); level = r < .5 ? 25 : r < .8 ? 50 : r < .95 ? 75 : 100;
      severity = level >= 100 ? 2 : level >= 75 ? 3 : level >= 50 ? 4 : 6;
      second = int(i * 86400 / count); m = 1 + int(rand() * 6);
      clock = sprintf("%02d:%02d:%02d", int(second / 3600), int(second % 3600 / 60), second % 60);
      text = sprintf(texts[1 + int(rand() * 6)], int(rand() * 256), int(rand() * 1000));
      while (length(text) < 20 + int(rand() * 180)) text = text " retry queue buffer";
      line = sprintf("TM=%s;LV=%d;PI=%s;TX=%s", clock, level, modules[m], text);
      print line > name; start = offset; offset += length(line) + 1;
      if (sent % batch == 0) print "BEGIN TRANSACTION" > lines;
      printf "<%d>1 %s-%s-%sT%s+00:00 bench-gw %s - - [logpi@32473 day=\"%s\" tm=\"%s\" lv=\"%d\" pi=\"%x\" off=\"%d\" fid=\"%x.0\" at=\"%d\"] %s\\n\n", 128 + severity, substr(day, 1, 4), substr(day, 5, 2), substr(day, 7, 2), clock, names[m], day, clock, level, modules[m], offset, 4096 + d, start, text > lines;
      sent++;
      if (sent % batch == 0 || sent == entries) print "COMMIT TRANSACTION" > lines;
      printf "bench-gw\t%s-%s-%s\t%x.0\t%d\t%d\t%s-%s-%s %s\t0\t%d\t%d\t%s\t%s\t2026-01-05 00:00:00\n", substr(day, 1, 4), substr(day, 5, 2), substr(day, 7, 2), 4096 + d, offset, start, substr(day, 1, 4), substr(day, 5, 2), substr(day, 7, 2), clock, level, modules[m], names[m], text > rows;
    }
    close(name);
  }
}'
dayBytes=$(cat "$work"/logs/*.txt | wc -c)

failures=0
fail() { echo "ingest-bench: FAIL: $*" >&2; failures=$((failures + 1)); }
sql() {  # STATEMENT: prints the answer; a status other than 200 fails
  curl -sS --fail-with-body --data-binary "$1" "$url/" || { fail "the server refused: $1"; return 1; }
}
create() { "$logcore" ingest --to "$url" --database "$1" --create >/dev/null || fail "--create $1"; }

# run_timed NAME COMMAND...: its wall seconds and peak RSS (KiB) appended to
# $work/NAME; its standard input $stdin, its standard error kept in $work/err.
run_timed() {
  local name=$1; shift
  if ! /usr/bin/time -f "%e %M" -o "$work/time" "$@" <"$stdin" >/dev/null 2>"$work/err"; then
    fail "$name: $* (see below)"; cat "$work/err" >&2; return 1
  fi
  cat "$work/time" >>"$work/$name"
}

# The store that holds them all, for the entries sent again; and the same
# rows as RowBinary, ingest's format, for a floor of its own.
create held
stdin=$work/lines run_timed warm "$logcore" ingest --to "$url" --database held
curl -sS --fail-with-body -o "$work/rows.bin" --data-binary \
  "SELECT * FROM held.entries ORDER BY device, day, file, offset FORMAT RowBinary" "$url/" ||
  fail "the rows as RowBinary"
for round in $(seq "$rounds"); do
  create "in$round"
  # The floor's rows feed entry_counts as ingest's do.
  create "floor$round"
  create "binary$round"
  ingest() {
    stdin=$work/lines run_timed ingest "$logcore" ingest --to "$url" --database "in$round" || return 0
    grep -q "stored $entries entries (0 left out" "$work/err" || fail "ingest stored other than $entries: $(cat "$work/err")"
    sed -n 's/.* \([0-9]*\) ms asking for stored keys.*/\1/p' "$work/err" >>"$work/lookup"
  }
  floor() {
    stdin=/dev/null run_timed floor curl -sS --fail-with-body --data-binary "@$work/rows.tsv" \
      "$url/?query=INSERT%20INTO%20floor$round.entries%20FORMAT%20TabSeparated" || true
  }
  binary() {
    stdin=/dev/null run_timed binary curl -sS --fail-with-body --data-binary "@$work/rows.bin" \
      "$url/?query=INSERT%20INTO%20binary$round.entries%20FORMAT%20RowBinary" || true
  }
  again() {
    stdin=$work/lines run_timed again "$logcore" ingest --to "$url" --database held || return 0
    if ! grep -q "stored 0 entries ($entries left out" "$work/err"; then
      fail "sent again, ingest stored some: $(cat "$work/err")"
    fi
  }
  if ((round % 2)); then ingest; floor; binary; else binary; floor; ingest; fi
  again
  if ((round > 1)); then
    sql "DROP DATABASE floor$round" >/dev/null
    sql "DROP DATABASE binary$round" >/dev/null
    sql "DROP DATABASE in$round" >/dev/null
  fi
done

row() {  # NAME: median, minimum, maximum wall seconds, entries/s at the median, peak RSS
  sort -n "$work/$1" | awk -v n="$entries" -v name="$1" '{ t[NR] = $1; if ($2 > rss) rss = $2 }
    END { m = t[int((NR + 1) / 2)]; printf "%-7s median %.3f s (%.3f to %.3f)  %9.0f entries/s  peak RSS %.1f MiB\n", name, m, t[1], t[NR], n / m, rss / 1024 }'
}
median() { sort -n "$work/$1" | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }
echo "logcore ingest: $entries entries in transactions of $batch, $rounds rounds"
row ingest
row floor
row binary
row again
echo "asking for stored keys: median $(median lookup) ms a run of a fresh database"
ingestRate=$(awk -v n="$entries" -v m="$(median ingest)" 'BEGIN { printf "%.0f", n / m }')
floorRate=$(awk -v n="$entries" -v m="$(median floor)" 'BEGIN { printf "%.0f", n / m }')
echo "ingest at $(awk -v a="$ingestRate" -v b="$floorRate" 'BEGIN { printf "%.2f", a / b }') x the floor's rate"
rss=$(awk '{ if ($2 > r) r = $2 } END { print r }' "$work/ingest")
if ((ingestRate >= 200000)); then echo "PASS rate >= 200000 entries/s"; else fail "rate $ingestRate < 200000 entries/s"; fi
if ((rss < 65536)); then echo "PASS peak RSS < 64 MiB"; else fail "peak RSS $rss KiB >= 64 MiB"; fi

sql "SELECT count() FROM held.entries" | grep -qx "$entries" || fail "held.entries holds other than $entries rows"
sql "SELECT sum(entries) FROM held.entry_counts" | grep -qx "$entries" || fail "held.entry_counts counts other than $entries"
sql "OPTIMIZE TABLE in1.entries FINAL" >/dev/null
sql "OPTIMIZE TABLE in1.entry_counts FINAL" >/dev/null
stored=$(sql "SELECT sum(bytes_on_disk) FROM system.parts WHERE active AND database = 'in1' AND table = 'entries'")
counts=$(sql "SELECT sum(bytes_on_disk) FROM system.parts WHERE active AND database = 'in1' AND table = 'entry_counts'")
ratio=$(awk -v s="$stored" -v d="$dayBytes" 'BEGIN { printf "%.3f", s / d }')
echo "stored: entries $stored bytes after OPTIMIZE (entry_counts $counts) for $dayBytes bytes of day files: $ratio x"
if awk -v r="$ratio" 'BEGIN { exit !(r <= 0.35) }'; then echo "PASS stored <= 0.35 x the day files"; else fail "stored $ratio x > 0.35 x the day files"; fi
if ((failures)); then echo "ingest-bench: $failures FAIL" >&2; exit 1; fi
