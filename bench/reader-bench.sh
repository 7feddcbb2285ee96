#!/usr/bin/env bash
# logcore's reader against grep, rg and tail over the same day files, in one
# run: wall time (median of three), time to the first line of output, peak
# RSS, the ratio to the peer and PASS or FAIL against the reader's targets.
#   bench/reader-bench.sh [LOGCORE] [MEGABYTES] [DAYS]
# Folders are generated once into build/reader-bench/ and reused: MEGABYTES in
# DAYS day files, one day of 1,000,000 entries, and 1,000 small folders.
set -euo pipefail
cd "$(dirname "$0")/.."
logcore=${1:-build/bench/logcore}
megabytes=${2:-200}
days=${3:-30}
work=build/reader-bench
folder=$work/logs-${megabytes}MB-${days}d
big=$work/logs-1M
fleet=$work/fleet-1000
export TZ=UTC LC_ALL=C
mkdir -p "$work"

# Lines as the plug-in writes them: levels 25/50/75/100 at 50/30/15/5 %, six
# modules, texts of 20 to 200 bytes, the clock rising through the day.
generate() {  # FOLDER DAYS BYTES-PER-DAY LINES-PER-DAY (0: by bytes)
  awk -v bytes="$3" -v lines="$4" -v days="$2" -v folder="$1" 'BEGIN {
    srand(14); split("10000 20000 30000 40000 50000 70000", modules, " ");
    split("Connection to 10.0.%d.%d established|Pump %d pressure %d bar, valve open|Temperature sensor %d reads %d C > limit|Frame drop on stream %d: %d frames lost & resync|Disk usage at %d%%, %d MB free|Request %d completed in %d ms", texts, "|");
    for (d = 0; d < days; d++) {
      name = sprintf("%s/202601%02d.txt", folder, d + 1); written = 0; count = 0; second = 0;
      while (lines ? count < lines : written < bytes) {
        r = rand(); level = r < .5 ? 25 : r < .8 ? 50 : r < .95 ? 75 : 100;
        if (lines) second = int(count * 86400 / lines);
        else { second += int(rand() * 3); if (second > 86399) second = 86399; }
        text = sprintf(texts[1 + int(rand() * 6)], int(rand() * 256), int(rand() * 1000));
        while (length(text) < 20 + int(rand() * 180)) text = text " retry queue buffer";
        line = sprintf("TM=%02d:%02d:%02d;LV=%d;PI=%s;TX=%s", int(second / 3600), int(second % 3600 / 60), second % 60, level, modules[1 + int(rand() * 6)], text);
        print line > name; written += length(line) + 1; count++;
      }
      close(name);
    }
  }'
}
if [[ ! -f $folder/done ]]; then
  echo "generating $megabytes MB in $days day files under $folder" >&2
  rm -rf "$folder" && mkdir -p "$folder"
  generate "$folder" "$days" $((megabytes * 1048576 / days)) 0
  touch "$folder/done"
fi
if [[ ! -f $big/done ]]; then
  echo "generating one day of 1,000,000 entries under $big" >&2
  rm -rf "$big" && mkdir -p "$big"
  generate "$big" 1 0 1000000
  touch "$big/done"
fi
if [[ ! -f $fleet/done ]]; then
  echo "generating 1,000 folders of $days small day files under $fleet" >&2
  rm -rf "$fleet" && mkdir -p "$fleet/0000/logs"
  generate "$fleet/0000/logs" "$days" 0 48
  for i in $(seq -w 1 999); do
    mkdir -p "$fleet/$i" && cp -r "$fleet/0000/logs" "$fleet/$i/"
  done
  touch "$fleet/done"
fi
files=("$folder"/2026*.txt)
size=$(du -cm "${files[@]}" | tail -n 1 | cut -f 1)
fleetArgs=()
for f in "$fleet"/*/logs; do fleetArgs+=(-D "$f"); done

# Runs "$@" with its output into a pipe, three times; prints the median's
# seconds to the first line, wall seconds and peak RSS in MiB.
measure() {
  local i start first wall kib
  for i in 1 2 3; do
    start=$(date +%s.%N)
    first=$( { /usr/bin/time -f '%e %M' -o "$work/time.txt" "$@" ||: ; } |
      { IFS= read -r _ || true; date +%s.%N; cat >/dev/null; })
    read -r wall kib <"$work/time.txt"
    awk -v s="$start" -v f="$first" -v w="$wall" -v k="$kib" 'BEGIN { printf "%.3f %.3f %.1f\n", w, f - s, k / 1024 }'
  done | sort -n | sed -n 2p
}

declare -A wallOf
# row NAME PEER-NAME RATIO-LIMIT SECONDS-LIMIT -- COMMAND...: a peer row
# (PEER-NAME "-") is measured and remembered; a logcore row is compared.
row() {
  local name=$1 peer=$2 ratio=$3 limit=$4; shift 5
  local wall first rss verdict="" against=""
  read -r wall first rss < <(measure "$@")
  wallOf[$name]=$wall
  if [[ $peer != - ]]; then
    against="$(awk -v a="$wall" -v b="${wallOf[$peer]}" 'BEGIN { printf "%.2fx", (b > 0 ? a / b : 0) }') $peer"
    verdict=$(awk -v a="$wall" -v b="${wallOf[$peer]}" -v r="$ratio" -v l="$limit" -v m="$rss" \
      'BEGIN { ok = m < 32; if (r != "-") ok = ok && a <= r * b; if (l != "-") ok = ok && a < l;
               print ok ? "PASS" : "FAIL" }')
  fi
  printf '%-44s %7.3f s %7.3f s %7.1f MiB  %-22s %-6s %s\n' "$name" "$wall" "$first" "$rss" \
    "$against" "$verdict" "$([[ $ratio != - ]] && echo "<= ${ratio}x" || true)$([[ $limit != - ]] && echo "< ${limit} s" || true)"
}

since=(--since 2026-01-01 --until 2026-02-01)
echo "$size MiB in ${#files[@]} day files; one day of 1,000,000 entries; 1,000 folders x $days days; TZ=UTC"
echo "$logcore${LABEL:+ ($LABEL)}"
printf '%-44s %9s %9s %11s  %-22s %-6s %s\n' "row" "wall" "1st line" "peak RSS" "ratio" "" "target"
row "grep -h ''"                   - - - -- grep -h '' "${files[@]}"
row "rg -N --no-filename ''"       - - - -- rg -N --no-filename '' "${files[@]}"
row "logcore raw -j 1"             "grep -h ''" 1.5 - -- "$logcore" search -D "$folder" "${since[@]}" -o raw -j 1
row "logcore raw"                  "grep -h ''" 1.0 - -- "$logcore" search -D "$folder" "${since[@]}" -o raw
row "grep -hF 'frames lost'"       - - - -- grep -hF 'frames lost' "${files[@]}"
row "rg -NF 'frames lost'"         - - - -- rg -N --no-filename -F 'frames lost' "${files[@]}"
row "logcore -g 'frames lost'"     "grep -hF 'frames lost'" 1.0 - -- "$logcore" search -D "$folder" "${since[@]}" -o raw -g 'frames lost'
row "grep -hE 'Pump [0-9]+ pressure 9'" - - - -- grep -hE 'Pump [0-9]+ pressure 9' "${files[@]}"
row "logcore -g 'Pump [0-9]+ pressure 9'" "grep -hE 'Pump [0-9]+ pressure 9'" 1.5 - -- "$logcore" search -D "$folder" "${since[@]}" -o raw -g 'Pump [0-9]+ pressure 9'
row "grep -hF 'LV=100;'"           - - - -- grep -hF 'LV=100;' "${files[@]}"
row "logcore -p crit"              "grep -hF 'LV=100;'" 1.0 - -- "$logcore" search -D "$folder" "${since[@]}" -p crit -o raw
row "logcore jsonl"                "logcore raw" 1.3 - -- "$logcore" search -D "$folder" "${since[@]}" -o jsonl
# JSON lines are 2.6 times the bytes: what moving them alone costs, through a
# pipe widened as logcore widens its own, from a file in the page cache
# (logcore_pipe_floor, beside the logcore of the build).
"$logcore" search -D "$folder" "${since[@]}" -o jsonl >"$work/jsonl.out"
row "jsonl's bytes through the pipe" - - - -- "$(dirname "$logcore")/logcore_pipe_floor" "$work/jsonl.out"
row "logcore jsonl, to its bytes"  "jsonl's bytes through the pipe" 1.3 - -- "$logcore" search -D "$folder" "${since[@]}" -o jsonl
rm -f "$work/jsonl.out"
row "tail -n 10 (1M day)"          - - - -- tail -n 10 "$big/20260101.txt"
row "logcore -n 10 (1M day)"       "tail -n 10 (1M day)" - 0.1 -- "$logcore" search -D "$big" "${since[@]}" -n 10 -o raw
# The whole of that day, for the memory it takes: its notes are held at once.
row "grep -h '' (1M day)"          - - - -- grep -h '' "$big/20260101.txt"
row "logcore raw (1M day)"         "grep -h '' (1M day)" - - -- "$logcore" search -D "$big" "${since[@]}" -o raw
row "logcore jsonl (1M day)"       "grep -h '' (1M day)" - - -- "$logcore" search -D "$big" "${since[@]}" -o jsonl
row "logcore 1,000 folders, one hour" "grep -h ''" - 1 -- "$logcore" search "${fleetArgs[@]}" --since '2026-01-15 10:00' --until '2026-01-15 11:00' -o raw
