#!/usr/bin/env bash
# Fails on an #include "dir/..." that points from a floor to one it may not
# see, and on any cycle of includes between files.
#
# The plug-in's floors, lowest first; each includes only those below it:
#   include/logpi  base  modules  config  logging  search  plugin
# The host side stands beside them and reaches the plug-in through logpi.h,
# with one exception: the reader runs the plug-in's own search in-process, so
# it (and what stands on it) may include the floors that read, base/ (the Env
# seam), modules/ (the names) and search/ (the walk, the parser, the
# documents); never config/, logging/ or plugin/, which write. Its floors:
#   host/core      the reference core
#   host/reader    the reading pipeline: query, walk, filters, merge, forms
#   host/store     the fleet's store on ClickHouse: ingest, readings as SQL
#   host/viewer    logcore serve            } siblings: neither includes
#   host/forward   logcore forward          } the other
#   host/logcore   the command line, wiring the floors below
#   check_layering.sh SOURCE_DIR
set -euo pipefail
cd "$1"

plugin_floors=(logpi base modules config logging search plugin)
floor_of() {
  local i
  for i in "${!plugin_floors[@]}"; do
    [[ ${plugin_floors[$i]} == "$1" ]] && { echo "$i"; return; }
  done
  echo -1
}

reading_floors="logpi base modules search host/core"
declare -A host_may=(
  [host/core]="logpi host/core"
  [host/reader]="$reading_floors host/reader"
  [host/store]="$reading_floors host/reader host/store"
  [host/viewer]="$reading_floors host/reader host/store host/viewer"
  [host/forward]="$reading_floors host/reader host/forward"
  [host/logcore]="$reading_floors host/reader host/store host/viewer host/forward host/logcore"
)

# The floor a path is in: the first folder, or host/ and the one below it.
floor_of_path() {
  local path=$1
  case $path in
    include/*) echo logpi ;;
    host/*) path=${path#host/}; echo "host/${path%%/*}" ;;
    *) echo "${path%%/*}" ;;
  esac
}

violations=0
edges=$(mktemp)
trap 'rm -f "$edges"' EXIT
while IFS= read -r file; do
  folder=$(floor_of_path "$file")
  if [[ $folder == host/* && -z ${host_may[$folder]+set} ]]; then
    echo "$file is in $folder/, which is no floor of the host side"
    violations=$((violations + 1))
    continue
  fi
  while IFS= read -r line; do
    path=${line#*\"}
    path=${path%%\"*}
    target=$(floor_of_path "$path")
    [[ $path == logpi/* ]] && target=logpi
    [[ $target != logpi ]] && echo "$file $path" >>"$edges"
    if [[ $folder == host/* ]]; then
      [[ " ${host_may[$folder]} " == *" $target "* ]] && continue
    else
      [[ $target != host/* && $(floor_of "$target") -ge 0 &&
         $(floor_of "$target") -le $(floor_of "$folder") ]] && continue
    fi
    echo "$file ($folder/) includes $target/: ${line}"
    violations=$((violations + 1))
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^"/]+/' "$file" || true)
done < <(find include base modules config logging search plugin host -name '*.h' -o -name '*.cc' | sort)

echo "$violations includes against the floors"
# tsort names the files of a cycle on its standard error.
if ! tsort "$edges" >/dev/null 2>"$edges.loops"; then
  cat "$edges.loops"
  violations=$((violations + 1))
fi
rm -f "$edges.loops"
[[ $violations -eq 0 ]]
