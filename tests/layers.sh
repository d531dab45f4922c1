#!/usr/bin/env bash
# Fails on any #include in src/ that points to a layer its own layer does not
# declare. The edges are declared once, in CMake (quarnel_layer), which
# writes them to LAYERS-FILE as "layer: used-layer ...".
set -euo pipefail
src=${1:?usage: layers.sh SRC-FOLDER LAYERS-FILE}
edges=${2:?usage: layers.sh SRC-FOLDER LAYERS-FILE}
declare -A allowed=()
while IFS=: read -r layer uses; do
  [[ -n $layer ]] && allowed[$layer]="$layer $uses"
done <"$edges"
faults=0
for folder in "$src"/*/; do
  layer=$(basename "$folder")
  if [[ -z ${allowed[$layer]+set} ]]; then
    echo "$folder: a folder that is no declared layer"
    faults=$((faults + 1))
    continue
  fi
  while IFS=: read -r file line text; do
    target=$(sed -E 's/^[[:space:]]*#[[:space:]]*include[[:space:]]*"([^"]*)".*/\1/' <<<"$text")
    if [[ $target != */* ]]; then
      # A file beside the includer (a moc file): fine only where it exists in
      # no layer, that is, is generated.
      [[ -e $folder/$target ]] || continue
      echo "$file:$line: includes \"$target\" without its layer"
      faults=$((faults + 1))
      continue
    fi
    used=${target%%/*}
    if [[ " ${allowed[$layer]} " != *" $used "* ]]; then
      echo "$file:$line: $layer may not include \"$target\""
      faults=$((faults + 1))
    fi
  done < <(grep -nHE '^[[:space:]]*#[[:space:]]*include[[:space:]]*"' -r "$folder" || true)
done
if ((faults)); then
  echo "$faults include(s) against the declared layers"
  exit 1
fi
echo "Layers: every include is of a declared layer"
