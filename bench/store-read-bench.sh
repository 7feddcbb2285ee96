#!/usr/bin/env bash
# logcore reading the fleet's store against reading the central tree of the
# same entries. A scratch ClickHouse server of its own (127.0.0.1, free
# ports) is filled with generated rows of DEVICES devices over three days
# (realistic texts: four levels, six modules of which one has no name), and
# the same entries are written as the tree FLEET/<device>/logs. Then, round
# after round, interleaved:
#   one device, one day          logcore search --store ... --folder D     target < 50 ms
#   stats of the fleet            logcore stats --store ... (day and level)  target < 1 s
#   a literal over the fleet      search -g LITERAL, store against tree    target <= 0.5 x tree
# Each figure is the median of ROUNDS rounds of the whole command's wall time.
# A command that fails, or a store's answer that differs from the tree's,
# ends the bench with FAIL; a figure that misses its target says FAIL, and
# the exit status is then 1. Everything is made in a temporary folder and
# removed at the end (--keep keeps it).
#   bench/store-read-bench.sh [--logcore PATH] [--devices N] [--per-day N] [--rounds N] [--keep]
set -euo pipefail
cd "$(dirname "$0")/.."

usage() { sed -n '2,17p' "$0" | sed 's/^# \{0,1\}//'; }
logcore=build/default/logcore devices=1000 per_day=6667 rounds=5 keep=0
while (($#)); do
  case $1 in
    -h | --help) usage; exit 0 ;;
    --logcore) logcore=${2:?--logcore needs a path}; shift 2 ;;
    --devices) devices=${2:?--devices needs a number}; shift 2 ;;
    --per-day) per_day=${2:?--per-day needs a number}; shift 2 ;;
    --rounds) rounds=${2:?--rounds needs a number}; shift 2 ;;
    --keep) keep=1; shift ;;
    *) echo "store-read-bench: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done
[[ $devices =~ ^[0-9]+$ && $per_day =~ ^[0-9]+$ && $rounds =~ ^[0-9]+$ ]] ||
  { echo "store-read-bench: --devices, --per-day and --rounds take numbers" >&2; exit 2; }
((devices <= 10000)) || { echo "store-read-bench: at most 10000 devices" >&2; exit 2; }
((rounds >= 5)) || { echo "store-read-bench: --rounds must be 5 or more" >&2; exit 2; }
logcore=$(realpath "$logcore")
[[ -x $logcore ]] || { echo "store-read-bench: no logcore at $logcore" >&2; exit 2; }
command -v clickhouse-server >/dev/null || { echo "store-read-bench: no clickhouse-server" >&2; exit 2; }

work=$(mktemp -d "${TMPDIR:-/tmp}/store-read-bench.XXXXXX")
export TZ=UTC LC_ALL=C
server_pid=''
clean_up() {
  if [[ $server_pid ]]; then
    kill "$server_pid" 2>/dev/null || true
    wait "$server_pid" 2>/dev/null || true
  fi
  if ((keep)); then echo "kept: $work"; else rm -rf "$work"; fi
}
trap clean_up EXIT
fail() {
  echo "FAIL: $*" >&2
  exit 1
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }
http=$(free_port) tcp=$(free_port)
echo '<timezone>UTC</timezone>' >"$work/extra.xml"
scripts/clickhouse-scratch-server.sh "$work/store" "$http" "$tcp" 0 "$work/extra.xml" \
  >"$work/server.out" 2>&1 &
server_pid=$!
url=http://127.0.0.1:$http
for _ in $(seq 600); do
  curl -sf "$url/ping" >/dev/null && break
  kill -0 "$server_pid" 2>/dev/null || fail "the store did not start: $(tail -5 "$work/server.out")"
  sleep 0.1
done
# A statement; its rows to standard output. A sort larger than memory spills to disk.
sql() {
  curl -sSf "$url/?max_bytes_before_external_sort=1000000000" --data-binary @- <<<"$1" ||
    fail "the store refused: $1 ($(grep -h '<Error>' "$work/store/log/"*.log | tail -1 | cut -c1-300))"
}
# The schema, a statement at a time, comments left out.
sed 's/--.*//' contrib/clickhouse/logpi-store.sql | tr '\n' ' ' | tr ';' '\n' | while read -r statement; do
  [[ -z ${statement// /} ]] || sql "$statement" >/dev/null
done

entries=$((devices * 3 * per_day))
echo "store: $entries entries of $devices devices over 3 days"
# Row n: device n % DEVICES, then its days and entries in time order.
sql "INSERT INTO logpi.entries
  SELECT device, toDate('2027-01-01') + day_index, concat('1a2b.', toString(day_index)), (i + 1) * 100, i * 100,
    toDateTime(toUInt32(1798761600 + day_index * 86400 + intDiv(i * 86400, $per_day))), 0, level, module_id,
    arrayElement(['Net', 'Disk', 'Pump', 'Radio', '', 'Power'], toUInt32(module_index + 1)), text, now()
  FROM (SELECT number, concat('dev-', substring(toString(10000 + number % $devices), 2)) AS device,
          intDiv(intDiv(number, $devices), $per_day) AS day_index, intDiv(number, $devices) % $per_day AS i,
          cityHash64(number) % 100 AS r, multiIf(r < 50, 25, r < 80, 50, r < 95, 75, 100) AS level,
          cityHash64(number, 1) % 6 AS module_index, toUInt32((module_index + 1) * 65536) AS module_id,
          concat('request ', toString(number), ' of pump ', toString(cityHash64(number, 2) % 64), ' done in ',
            toString(cityHash64(number, 3) % 900), ' ms',
            if(cityHash64(number, 4) % 1000 = 0, ' timeout waiting for peer', ''),
            if(cityHash64(number, 5) % 3 = 0, ' & retry <queue>', '')) AS text
        FROM numbers($entries))" >/dev/null

# The same entries as the central tree holds them, a names file a device.
fleet=$work/fleet
mkdir -p "$fleet"
for ((d = 0; d < devices; d++)); do
  name=$(printf 'dev-%04d' "$d")
  mkdir -p "$fleet/$name/logs"
  printf '0x10000 Net\n0x20000 Disk\n0x30000 Pump\n0x40000 Radio\n0x60000 Power\n' >"$fleet/$name/modules.txt"
done
sql "SELECT concat(device, '/logs/', toString(toYYYYMMDD(day)), '.txt'),
    concat('TM=', formatDateTime(instant, '%H:%M:%S'), ';LV=', toString(level), ';PI=',
      lower(replaceRegexpOne(hex(module_id), '^0+', '')), ';TX=', text)
  FROM logpi.entries ORDER BY device, day, offset FORMAT TabSeparatedRaw" |
  awk -F'\t' -v root="$fleet/" '$1 != file { if (file != "") close(root file); file = $1 } { print $2 > (root file) }'
echo "tree: $(du -sh "$fleet" | cut -f1) in $(find "$fleet" -path '*/logs/*.txt' | wc -l) day files"

tree_folders=()
for ((d = 0; d < devices; d++)); do tree_folders+=(-D "$(printf 'dev-%04d' "$d")/logs"); done
one=$(printf 'dev-%04d' $((devices / 2)))
range=(-S 2027-01-01 -U '2027-01-03 23:59:59')

declare -A took
# Runs a command once, its output to FILE; its wall time in ms goes to took[NAME].
run() {
  local name=$1 out=$2
  shift 2
  local began ended
  began=$(date +%s%N)
  (cd "$fleet" && "$@" >"$out" 2>"$work/err") || fail "$name: $(tail -3 "$work/err")"
  ended=$(date +%s%N)
  took[$name]+="$(((ended - began) / 1000000)) "
}
median() { tr ' ' '\n' <<<"$1" | grep . | sort -n | awk '{ v[NR] = $1 } END { print v[int((NR + 1) / 2)] }'; }

for ((round = 1; round <= rounds; round++)); do
  run one-device "$work/one.store" "$logcore" search --store "$url" --folder "$one" \
    -S 2027-01-02 -U '2027-01-02 23:59:59' -o jsonl
  run stats "$work/stats.store" "$logcore" stats --store "$url" "${range[@]}" -o jsonl
  run literal-store "$work/literal.store" "$logcore" search --store "$url" "${range[@]}" -g timeout -o short-iso
  run literal-tree "$work/literal.tree" "$logcore" search "${tree_folders[@]}" "${range[@]}" -g timeout -o short-iso
done
# The store's answers are the tree's.
(cd "$fleet" && "$logcore" search -D "$one/logs" -S 2027-01-02 -U '2027-01-02 23:59:59' -o jsonl) \
  >"$work/one.tree" 2>/dev/null || fail "search of one folder of the tree"
cmp -s "$work/one.store" "$work/one.tree" || fail "one device's day differs between the store and the tree"
cmp -s "$work/literal.store" "$work/literal.tree" || fail "search -g differs between the store and the tree"
(cd "$fleet" && "$logcore" stats "${tree_folders[@]}" "${range[@]}" -o jsonl) >"$work/stats.tree" 2>/dev/null ||
  fail "stats of the tree"
cmp -s "$work/stats.store" "$work/stats.tree" || fail "stats differ between the store and the tree"

status=0
report() {
  local name=$1 value=$2 target=$3 verdict=ok
  awk -v v="$value" -v t="$target" 'BEGIN { exit !(v <= t) }' || { verdict=FAIL; status=1; }
  printf '%-40s %8s ms   target <= %s ms   %s\n' "$name" "$value" "$target" "$verdict"
}
echo "medians of $rounds rounds ($(wc -l <"$work/one.store") entries of one device-day," \
  "$(wc -l <"$work/literal.tree") matches of the literal):"
report "one device, one day (store)" "$(median "${took[one-device]}")" 50
report "stats of the fleet by day and level" "$(median "${took[stats]}")" 1000
tree_ms=$(median "${took[literal-tree]}")
echo "search -g over the fleet, tree:            $tree_ms ms"
report "search -g over the fleet, store" "$(median "${took[literal-store]}")" "$((tree_ms / 2))"
exit $status
