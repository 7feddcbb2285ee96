#!/usr/bin/env bash
# logcore's reader against grep -h over the same day files: peak memory and
# the time to the first line of output, for a folder of 200 MB in 30 days.
#   bench/reader-bench.sh [LOGCORE] [MEGABYTES] [DAYS]
# The folder is generated once into build/reader-bench/ and reused.
set -euo pipefail
cd "$(dirname "$0")/.."
logcore=${1:-build/default/logcore}
megabytes=${2:-200}
days=${3:-30}
folder=build/reader-bench/logs-${megabytes}MB-${days}d
export TZ=UTC LC_ALL=C

if [[ ! -f $folder/done ]]; then
  echo "generating $megabytes MB in $days day files under $folder" >&2
  rm -rf "$folder" && mkdir -p "$folder"
  # Lines as the plug-in writes them: levels 25/50/75/100 at 50/30/15/5 %,
  # six modules, texts of 20 to 200 bytes, the clock rising through the day.
  awk -v bytes=$((megabytes * 1048576 / days)) -v days="$days" -v folder="$folder" 'BEGIN {
    srand(14); split("10000 20000 30000 40000 50000 70000", modules, " ");
    split("Connection to 10.0.%d.%d established|Pump %d pressure %d bar, valve open|Temperature sensor %d reads %d C > limit|Frame drop on stream %d: %d frames lost & resync|Disk usage at %d%%, %d MB free|Request %d completed in %d ms", texts, "|");
    for (d = 0; d < days; d++) {
      name = sprintf("%s/202601%02d.txt", folder, d + 1); written = 0; second = 0;
      while (written < bytes) {
        r = rand(); level = r < .5 ? 25 : r < .8 ? 50 : r < .95 ? 75 : 100;
        second += int(rand() * 3); if (second > 86399) second = 86399;
        text = sprintf(texts[1 + int(rand() * 6)], int(rand() * 256), int(rand() * 1000));
        while (length(text) < 20 + int(rand() * 180)) text = text " retry queue buffer";
        line = sprintf("TM=%02d:%02d:%02d;LV=%d;PI=%s;TX=%s", int(second / 3600), int(second % 3600 / 60), second % 60, level, modules[1 + int(rand() * 6)], text);
        print line > name; written += length(line) + 1;
      }
      close(name);
    }
  }'
  touch "$folder/done"
fi
files=("$folder"/2026*.txt)
size=$(du -cm "${files[@]}" | tail -n 1 | cut -f 1)

# Runs "$@" with its output into a pipe; prints seconds to the first line,
# wall seconds and peak RSS in MiB.
measure() {
  local start first
  start=$(date +%s.%N)
  first=$( { /usr/bin/time -f '%e %M' -o build/reader-bench/time.txt "$@" ||: ; } |
    { IFS= read -r _ || true; date +%s.%N; cat >/dev/null; })
  read -r wall kib <build/reader-bench/time.txt
  awk -v s="$start" -v f="$first" -v w="$wall" -v k="$kib" \
    'BEGIN { printf "%8.3f s %8.2f s %8.1f MiB\n", f - s, w, k / 1024 }'
}

echo "$size MiB in ${#files[@]} day files, TZ=UTC"
printf '%-52s %10s %10s %12s\n' "command" "1st line" "wall" "peak RSS"
row() { local name=$1; shift; printf '%-52s ' "$name"; measure "$@"; }
row "logcore search -D ... -o raw (every line)" "$logcore" search -D "$folder" --since 2026-01-01 -o raw
row "grep -h '' (every line)" grep -h '' "${files[@]}"
row "logcore search -D ... -o jsonl" "$logcore" search -D "$folder" --since 2026-01-01 -o jsonl
row "logcore search -D ... -p crit -o raw" "$logcore" search -D "$folder" --since 2026-01-01 -p crit -o raw
row "grep -h 'LV=100;'" grep -h 'LV=100;' "${files[@]}"
row "logcore search -D ... -n 10 -o raw" "$logcore" search -D "$folder" -n 10 -o raw
row "logcore stats -D ... -o jsonl" "$logcore" stats -D "$folder" -o jsonl
