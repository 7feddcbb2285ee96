#!/usr/bin/env bash
# Fails on an #include "dir/..." that points from a floor of the plug-in to a
# floor above it, and on one from host/ into the plug-in's floors, which a core
# reaches only through logpi/logpi.h.
# One exception, named here: logcore's reading commands run the plug-in's own
# search in-process, so host/logcore/ may also include base/ (the Env seam),
# modules/ (the names) and search/ (the walk, the parser, the documents): the
# floors that read. Never config/, logging/ or plugin/, which write.
# host/reader/, the reading pipeline logcore's commands share, may include the
# same: base/, modules/, search/ and host/.
#   check_layering.sh SOURCE_DIR
set -euo pipefail
cd "$1"

floors=(logpi base modules config logging search plugin)
floor_of() {
  local i
  for i in "${!floors[@]}"; do
    [[ ${floors[$i]} == "$1" ]] && { echo "$i"; return; }
  done
  echo -1
}

violations=0
while IFS= read -r file; do
  folder=${file%%/*}
  [[ $folder == include ]] && folder=logpi
  while IFS= read -r line; do
    target=${line#*\"}
    target=${target%%/*}
    if [[ $file == host/logcore/* || $file == host/reader/* ]]; then
      [[ $target =~ ^(logpi|host|base|modules|search)$ ]] && continue
    elif [[ $folder == host ]]; then
      [[ $target == logpi || $target == host ]] && continue
    else
      [[ $(floor_of "$target") -le $(floor_of "$folder") ]] && continue
    fi
    echo "$file includes $target/: ${line}"
    violations=$((violations + 1))
  done < <(grep -E '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[^"/]+/' "$file" || true)
done < <(find include base modules config logging search plugin host -name '*.h' -o -name '*.cc' | sort)

echo "$violations upward includes"
[[ $violations -eq 0 ]]
