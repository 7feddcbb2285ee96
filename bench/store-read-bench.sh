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
#                                 (one in 1,000 entries holds it; and one entry alone)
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

# shellcheck source=bench/store-scratch.sh
source bench/store-scratch.sh
start_scratch_store
fill_scratch_store "$devices" "$per_day"
entries=$((devices * 3 * per_day))

# What is measured is a store at rest: its parts merged as far as the server merges them alone.
for _ in $(seq 600); do
  [[ $(sql "SELECT count() FROM system.merges") == 0 ]] && break
  sleep 1
done
echo "store: $(sql "SELECT count() FROM system.parts WHERE database = 'logpi' AND table = 'entries' AND active") parts"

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
# A literal of one entry: the store reads the other columns of only the granules that hold it.
rare="request $((entries / 2)) of"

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
  run rare-store "$work/rare.store" "$logcore" search --store "$url" "${range[@]}" -g "$rare" -o short-iso
  run rare-tree "$work/rare.tree" "$logcore" search "${tree_folders[@]}" "${range[@]}" -g "$rare" -o short-iso
done
# The store's answers are the tree's, less the tree's cursors, which name the
# central files' bytes.
(cd "$fleet" && "$logcore" search -D "$one/logs" -S 2027-01-02 -U '2027-01-02 23:59:59' -o jsonl) \
  >"$work/one.cursors" 2>/dev/null || fail "search of one folder of the tree"
sed -E 's/,"cursor":"[^"]*"//' "$work/one.cursors" >"$work/one.tree"
cmp -s "$work/one.store" "$work/one.tree" || fail "one device's day differs between the store and the tree"
cmp -s "$work/literal.store" "$work/literal.tree" || fail "search -g differs between the store and the tree"
cmp -s "$work/rare.store" "$work/rare.tree" || fail "search -g of one entry differs between the store and the tree"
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
rare_ms=$(median "${took[rare-tree]}")
echo "search -g of one entry, tree:              $rare_ms ms"
report "search -g of one entry, store" "$(median "${took[rare-store]}")" "$((rare_ms / 2))"
exit $status
