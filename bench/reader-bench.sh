#!/usr/bin/env bash
# logcore's reader against ripgrep, grep and tail over the same day files. A
# row's commands run in turns, their order changing every round, each timed to
# the microsecond with its output into a pipe: load that comes and goes falls
# on both sides of a ratio alike. Every command's exit status is checked.
set -euo pipefail

usage() {
  cat <<'EOF'
usage: bench/reader-bench.sh [options]
  --logcore PATH   the logcore measured (default: build/bench/logcore)
  --data DIR       keep the generated folders in DIR and reuse them on later
                   runs (default: a temporary folder, removed at the end)
  --megabytes N    the many-day folder's size (default: 200)
  --days N         its day files (default: 30)
  --rounds N       turns of every row, at least 5 (default: 7)
  --only REGEX     only the rows whose names match (grep -E)
  --help           this text
Prints a row per command: the median wall time of its turns with their
minimum and maximum, the median time to its first line of output, its peak
RSS; a logcore row also the median of its turns' ratios to its peer's and
PASS or FAIL against the target. A command that fails is a FAIL, and the
script then exits with 1.
EOF
}

cd "$(dirname "$0")/.."
logcore=build/bench/logcore
data=
megabytes=200
days=30
rounds=7
only=
while (($#)); do
  case $1 in
    --help) usage; exit 0 ;;
    --logcore|--data|--megabytes|--days|--rounds|--only)
      (($# >= 2)) || { echo "reader-bench: $1 needs a value" >&2; exit 2; }
      case $1 in
        --logcore) logcore=$2 ;;
        --data) data=$2 ;;
        --megabytes) megabytes=$2 ;;
        --days) days=$2 ;;
        --rounds) rounds=$2 ;;
        --only) only=$2 ;;
      esac
      shift 2 ;;
    *) echo "reader-bench: unknown argument '$1' (see --help)" >&2; exit 2 ;;
  esac
done
for number in "$megabytes" "$days" "$rounds"; do
  [[ $number =~ ^[1-9][0-9]*$ ]] || { echo "reader-bench: '$number' is no count" >&2; exit 2; }
done
((rounds >= 5)) || { echo "reader-bench: at least 5 rounds" >&2; exit 2; }
[[ -x $logcore ]] || { echo "reader-bench: no logcore at '$logcore' (see --help)" >&2; exit 2; }
for tool in rg grep tail awk /usr/bin/time; do
  command -v "$tool" >/dev/null || { echo "reader-bench: $tool is missing" >&2; exit 2; }
done
export TZ=UTC LC_ALL=C

work=$(mktemp -d "${TMPDIR:-/tmp}/reader-bench.XXXXXX")
trap 'rm -rf "$work"' EXIT
if [[ -z $data ]]; then
  data=$work/data
  echo "generating into $data, removed at the end (--data DIR keeps the folders)" >&2
fi
mkdir -p "$data"
folder=$data/logs-${megabytes}MB-${days}d
big=$data/logs-1M
fleet=$data/fleet-1000
split=$data/logs-${megabytes}MB-${days}d-in-16

# Lines as the plug-in writes them: levels 25/50/75/100 at 50/30/15/5 %, six
# modules, the clock rising through the day, texts padded to SHORTEST plus up
# to SPAN bytes; SEED (default 14) makes another folder of the same kind.
generate() {  # FOLDER DAYS BYTES-PER-DAY LINES-PER-DAY(0: by bytes) SHORTEST SPAN [SEED]
  awk -v bytes="$3" -v lines="$4" -v days="$2" -v folder="$1" -v shortest="$5" -v span="$6" -v seed="${7:-14}" 'BEGIN {
    srand(seed); split("10000 20000 30000 40000 50000 70000", modules, " ");
    split("Connection to 10.0.%d.%d established|Pump %d pressure %d bar, valve open|Temperature sensor %d reads %d C > limit|Frame drop on stream %d: %d frames lost & resync|Disk usage at %d%%, %d MB free|Request %d completed in %d ms", texts, "|");
    for (d = 0; d < days; d++) {
      name = sprintf("%s/202601%02d.txt", folder, d + 1); written = 0; count = 0; second = 0;
      while (lines ? count < lines : written < bytes) {
        r = rand(); level = r < .5 ? 25 : r < .8 ? 50 : r < .95 ? 75 : 100;
        if (lines) second = int(count * 86400 / lines);
        else { second += int(rand() * 3); if (second > 86399) second = 86399; }
        text = sprintf(texts[1 + int(rand() * 6)], int(rand() * 256), int(rand() * 1000));
        while (length(text) < shortest + int(rand() * span)) text = text " retry queue buffer";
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
  generate "$folder" "$days" $((megabytes * 1048576 / days)) 0 20 180
  touch "$folder/done"
fi
if [[ ! -f $big/done ]]; then
  echo "generating one day of 1,000,000 entries under $big" >&2
  rm -rf "$big" && mkdir -p "$big"
  generate "$big" 1 0 1000000 60 120
  touch "$big/done"
fi
if [[ ! -f $fleet/done ]]; then
  echo "generating 1,000 folders of $days small day files under $fleet" >&2
  rm -rf "$fleet" && mkdir -p "$fleet/0000/logs"
  generate "$fleet/0000/logs" "$days" 0 48 20 180
  for i in $(seq -w 1 999); do
    mkdir -p "$fleet/$i" && cp -r "$fleet/0000/logs" "$fleet/$i/"
  done
  touch "$fleet/done"
fi
if [[ ! -f $split/done ]]; then
  echo "generating $megabytes MB in 16 folders of $days day files under $split" >&2
  rm -rf "$split"
  for i in $(seq -w 1 16); do
    mkdir -p "$split/$i"
    generate "$split/$i" "$days" $((megabytes * 1048576 / days / 16)) 0 20 180 "$i"
  done
  touch "$split/done"
fi
files=("$folder"/2026*.txt)
size=$(du -cm "${files[@]}" | tail -n 1 | cut -f 1)
bigLine=$(awk '{ n += length($0) + 1 } END { printf "%.0f", n / NR }' "$big/20260101.txt")
fleetArgs=()
fleetHour=()
for f in "$fleet"/*/logs; do
  fleetArgs+=(-D "$f")
  fleetHour+=("$f/20260115.txt")
done

splitArgs=()
for f in "$split"/*/; do splitArgs+=(-D "$f"); done

failures=0
# run_once ERRORS COMMAND...: runs it once with its output into a pipe;
# prints its wall seconds, the seconds to its first line (- when none), peak
# KiB and exit status. A failed command's standard error goes to ERRORS.
run_once() {
  local errors=$1 start first end status kib
  shift
  start=$EPOCHREALTIME
  first=$( { /usr/bin/time -f '%x %M' -o "$work/time.txt" "$@" 2>"$work/stderr.txt" || :; } |
    { if IFS= read -r _; then echo "$EPOCHREALTIME"; else echo -; fi; cat >/dev/null; })
  end=$EPOCHREALTIME
  read -r status kib < <(tail -n 1 "$work/time.txt")
  # time gives 0 for a command a signal ended, on a line of its own before.
  local signal
  signal=$(sed -n 's/^Command terminated by signal \([0-9]*\)$/\1/p' "$work/time.txt")
  [[ -z $signal ]] || status=signal-$signal
  [[ $status == 0 ]] || cp "$work/stderr.txt" "$errors"
  awk -v s="$start" -v f="$first" -v e="$end" -v k="$kib" -v x="$status" \
    'BEGIN { printf "%.6f %s %d %s\n", e - s, (f == "-" ? "-" : sprintf("%.6f", f - s)), k, x }'
}

# The median, minimum and maximum of the numbers on standard input.
spread() {
  sort -g | awk '{ v[NR] = $1 } END {
    if (NR == 0) { print "- - -"; exit }
    m = NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2; printf "%s %s %s\n", m, v[1], v[NR] }'
}

# row NAME RATIO-LIMIT SECONDS-LIMIT @@ LABEL COMMAND... [@@ LABEL COMMAND...]...
# The first command is logcore's, the second its peer for the ratio (- for no
# limit); every command runs once a round, the order turning each round.
row() {
  local name=$1 ratio=$2 limit=$3; shift 4
  [[ -z $only || $name =~ $only ]] || return 0
  local -a labels=() starts=() lengths=() words=()
  while (($#)); do
    labels+=("$1"); shift
    starts+=("${#words[@]}")
    local n=0
    while (($#)) && [[ $1 != @@ ]]; do words+=("$1"); shift; n=$((n + 1)); done
    lengths+=("$n")
    (($#)) && shift
  done
  local count=${#labels[@]} r k i
  for ((k = 0; k < count; k++)); do : >"$work/row.$k"; rm -f "$work/errors.$k"; done
  for ((r = 0; r < rounds; r++)); do
    for ((i = 0; i < count; i++)); do
      k=$(((i + r) % count))
      run_once "$work/errors.$k" "${words[@]:${starts[$k]}:${lengths[$k]}}" >>"$work/row.$k"
    done
  done
  printf '%s\n' "$name"
  for ((k = 0; k < count; k++)); do
    local wall low high first rss failed verdict="" against=""
    read -r wall low high < <(cut -d ' ' -f 1 "$work/row.$k" | spread)
    first=$(cut -d ' ' -f 2 "$work/row.$k" | grep -v '^-$' | spread | cut -d ' ' -f 1 || true)
    rss=$(cut -d ' ' -f 3 "$work/row.$k" | sort -n | tail -n 1)
    failed=$(awk '$4 != 0 { print $4; exit }' "$work/row.$k")
    if [[ -n $failed ]]; then
      verdict="FAIL: exit $failed: $(head -c 200 "$work/errors.$k" | tr '\n' ' ')"
      failures=$((failures + 1))
    elif ((k == 0 && count > 1)) && awk '$4 != 0 { bad = 1 } END { exit !bad }' "$work/row.1"; then
      verdict="no ratio: its peer failed"
    elif ((k == 0 && count > 1)); then
      local ratios
      ratios=$(paste -d ' ' "$work/row.0" "$work/row.1" | awk '{ print ($5 > 0 ? $1 / $5 : 0) }' | spread)
      read -r mid lowR highR <<<"$ratios"
      against=$(printf '%.2fx (%.2f-%.2f) %s' "$mid" "$lowR" "$highR" "${labels[1]}")
      verdict=$(awk -v a="$wall" -v q="$mid" -v r="$ratio" -v l="$limit" -v m="$rss" \
        'BEGIN { ok = m < 32 * 1024; if (r != "-") ok = ok && q <= r; if (l != "-") ok = ok && a < l;
                 print ok ? "PASS" : "FAIL" }')
      verdict+=" $([[ $ratio != - ]] && echo "<= ${ratio}x" || true)$([[ $limit != - ]] && echo "< ${limit} s" || true)"
    fi
    printf '  %-40s %8.4f s (%.4f-%.4f) %8s s %7.1f MiB  %s%s\n' "${labels[$k]}" "$wall" "$low" "$high" \
      "$([[ $first == - ]] && echo - || printf '%.4f' "$first")" "$(awk -v k="$rss" 'BEGIN { print k / 1024 }')" \
      "${against:+$against  }" "$verdict"
  done
}

since=(--since 2026-01-01 --until 2026-02-01)
echo "$size MiB in ${#files[@]} day files; one day of 1,000,000 entries of $bigLine bytes a line;" \
  "1,000 folders x $days days; $rounds rounds a row; TZ=UTC; load $(cut -d ' ' -f 1-3 /proc/loadavg)"
echo "$logcore${LABEL:+ ($LABEL)}"
echo "  command: median wall (min-max), median time to the 1st line, peak RSS; ratio: median of the rounds' (min-max)"
regex='(Pump|Temperature sensor) [0-9]+ (pressure|reads) 9[0-9]'
rgAll=(rg -N --no-filename '')
row "raw -j 1" 1.5 - @@ "logcore raw -j 1" "$logcore" search -D "$folder" "${since[@]}" -o raw -j 1 \
  @@ "grep -h ''" grep -h '' "${files[@]}" @@ "rg ''" "${rgAll[@]}" "${files[@]}"
row "raw" 1.0 - @@ "logcore raw" "$logcore" search -D "$folder" "${since[@]}" -o raw \
  @@ "rg ''" "${rgAll[@]}" "${files[@]}" @@ "grep -h ''" grep -h '' "${files[@]}"
# Into /dev/null, where no reader of a pipe sets the pace (grep, which stops
# at its first line there, is left out).
toNull=(bash -c '"$@" >/dev/null' -)
row "raw into /dev/null" 1.5 - @@ "logcore raw >/dev/null" "${toNull[@]}" "$logcore" search -D "$folder" "${since[@]}" -o raw \
  @@ "rg '' >/dev/null" "${toNull[@]}" "${rgAll[@]}" "${files[@]}"
row "-g LITERAL" 1.0 - @@ "logcore -g 'frames lost'" "$logcore" search -D "$folder" "${since[@]}" -o raw -g 'frames lost' \
  @@ "rg -F 'frames lost'" rg -N --no-filename -F 'frames lost' "${files[@]}" \
  @@ "grep -hF 'frames lost'" grep -hF 'frames lost' "${files[@]}"
row "-g REGEX, a group and an alternation" 1.5 - @@ "logcore -g '$regex'" "$logcore" search -D "$folder" "${since[@]}" -o raw -g "$regex" \
  @@ "rg '$regex'" rg -N --no-filename "$regex" "${files[@]}" \
  @@ "grep -hE '$regex'" grep -hE "$regex" "${files[@]}"
row "-g REGEX, a literal start" 1.5 - @@ "logcore -g 'Pump [0-9]+ pressure 9'" "$logcore" search -D "$folder" "${since[@]}" -o raw -g 'Pump [0-9]+ pressure 9' \
  @@ "rg 'Pump [0-9]+ pressure 9'" rg -N --no-filename 'Pump [0-9]+ pressure 9' "${files[@]}" \
  @@ "grep -hE 'Pump [0-9]+ pressure 9'" grep -hE 'Pump [0-9]+ pressure 9' "${files[@]}"
row "-i" 1.5 - @@ "logcore -i -g 'FRAMES lost'" "$logcore" search -D "$folder" "${since[@]}" -o raw -i -g 'FRAMES lost' \
  @@ "rg -i 'FRAMES lost'" rg -N --no-filename -i 'FRAMES lost' "${files[@]}" \
  @@ "grep -hi 'FRAMES lost'" grep -hi 'FRAMES lost' "${files[@]}"
row "-p crit" 1.0 - @@ "logcore -p crit" "$logcore" search -D "$folder" "${since[@]}" -p crit -o raw \
  @@ "grep -hF 'LV=100;'" grep -hF 'LV=100;' "${files[@]}" @@ "rg -F 'LV=100;'" rg -N --no-filename -F 'LV=100;' "${files[@]}"
row "jsonl" 1.3 - @@ "logcore jsonl" "$logcore" search -D "$folder" "${since[@]}" -o jsonl \
  @@ "logcore raw" "$logcore" search -D "$folder" "${since[@]}" -o raw @@ "rg ''" "${rgAll[@]}" "${files[@]}"
# JSON lines are 2.6 times the bytes: what moving them alone costs, through a
# pipe widened as logcore widens its own, from a file in the page cache
# (logcore_pipe_floor, beside the logcore of the build).
if [[ -z $only || "jsonl, to its bytes" =~ $only ]]; then
  status=0
  "$logcore" search -D "$folder" "${since[@]}" -o jsonl >"$work/jsonl.out" || status=$?
  if ((status == 0)); then
    row "jsonl, to its bytes" 1.1 - @@ "logcore jsonl" "$logcore" search -D "$folder" "${since[@]}" -o jsonl \
      @@ "jsonl's bytes through the pipe" "$(dirname "$logcore")/logcore_pipe_floor" "$work/jsonl.out" \
      @@ "rg ''" "${rgAll[@]}" "${files[@]}"
  else
    echo "jsonl, to its bytes"; echo "  logcore jsonl: FAIL: exit $status"; failures=$((failures + 1))
  fi
  rm -f "$work/jsonl.out"
fi
row "-n 10 (1M day)" - 0.1 @@ "logcore -n 10" "$logcore" search -D "$big" "${since[@]}" -n 10 -o raw \
  @@ "tail -n 10" tail -n 10 "$big/20260101.txt" @@ "rg ''" "${rgAll[@]}" "$big/20260101.txt"
# The whole of that day, for the memory it takes: its notes are held at once.
row "raw (1M day)" - - @@ "logcore raw" "$logcore" search -D "$big" "${since[@]}" -o raw \
  @@ "grep -h ''" grep -h '' "$big/20260101.txt" @@ "rg ''" "${rgAll[@]}" "$big/20260101.txt"
row "-g REGEX (1M day)" 1.5 - @@ "logcore -g '$regex'" "$logcore" search -D "$big" "${since[@]}" -o raw -g "$regex" \
  @@ "rg '$regex'" rg -N --no-filename "$regex" "$big/20260101.txt"
row "-i (1M day)" 1.5 - @@ "logcore -i -g 'FRAMES lost'" "$logcore" search -D "$big" "${since[@]}" -o raw -i -g 'FRAMES lost' \
  @@ "rg -i 'FRAMES lost'" rg -N --no-filename -i 'FRAMES lost' "$big/20260101.txt"
row "jsonl (1M day)" - - @@ "logcore jsonl" "$logcore" search -D "$big" "${since[@]}" -o jsonl \
  @@ "grep -h ''" grep -h '' "$big/20260101.txt" @@ "rg ''" "${rgAll[@]}" "$big/20260101.txt"
row "1,000 folders, one hour" - 1 @@ "logcore" "$logcore" search "${fleetArgs[@]}" --since '2026-01-15 10:00' --until '2026-01-15 11:00' -o raw \
  @@ "rg '' (their whole day)" "${rgAll[@]}" "${fleetHour[@]}"
# Many folders cost what their bytes cost: 16 folders against one of the same
# bytes, and the time of 4 and 16 of those folders against that of reading
# one of them as many times.
row "16 folders / 1 folder" 1.15 - @@ "logcore raw, 16 folders" "$logcore" search "${splitArgs[@]}" "${since[@]}" -o raw \
  @@ "logcore raw, 1 folder" "$logcore" search -D "$folder" "${since[@]}" -o raw @@ "rg ''" rg -N --no-filename '' "$split"
row "jsonl, 16 folders / 1 folder" 1.15 - @@ "logcore jsonl, 16 folders" "$logcore" search "${splitArgs[@]}" "${since[@]}" -o jsonl \
  @@ "logcore jsonl, 1 folder" "$logcore" search -D "$folder" "${since[@]}" -o jsonl
for n in 4 16; do
  row "$n folders / 1 folder $n times" 1.15 - @@ "logcore raw, $n folders" "$logcore" search "${splitArgs[@]:0:$((2 * n))}" "${since[@]}" -o raw \
    @@ "logcore raw, 1 folder $n times" bash -c 'for ((i = 0; i < $1; i++)); do "${@:2}" || exit; done' - "$n" \
    "$logcore" search "${splitArgs[@]:0:2}" "${since[@]}" -o raw
done
row "1,000 folders x $days days" - - @@ "logcore raw" "$logcore" search "${fleetArgs[@]}" "${since[@]}" -o raw \
  @@ "rg ''" rg -N --no-filename '' "$fleet" @@ "grep -rh ''" grep -rh '' "$fleet"
row "1,000 folders x $days days, -g LITERAL" - - @@ "logcore -g 'frames lost'" "$logcore" search "${fleetArgs[@]}" "${since[@]}" -o raw -g 'frames lost' \
  @@ "rg -F 'frames lost'" rg -N --no-filename -F 'frames lost' "$fleet"
# The reader's substring searcher against glibc's memmem, over the 1M day.
searcher=$(dirname "$logcore")/logcore_needle_bench
if [[ -x $searcher && ( -z $only || searcher =~ $only ) ]]; then
  echo "searcher against memmem"
  status=0
  "$searcher" "$big/20260101.txt" 'frames lost' 'pressure 9' 'retry queue buffer' 'LV=100;' 'Zz' ||
    status=$?
  if ((status != 0)); then echo "  FAIL: exit $status"; failures=$((failures + 1)); fi
fi
((failures == 0)) || { echo "$failures command(s) failed" >&2; exit 1; }
