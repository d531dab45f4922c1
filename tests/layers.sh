#!/usr/bin/env bash
# Fails on any #include in src/ that points up the layer order or across to a
# sibling layer: platform is at the bottom; imaging, scale, settings and
# widgets stand on it alone; window stands on all of them.
set -euo pipefail
src=${1:?usage: layers.sh SRC-FOLDER}
declare -A allowed=(
  [platform]="platform"
  [imaging]="imaging platform"
  [scale]="scale platform"
  [settings]="settings platform"
  [widgets]="widgets platform"
  [window]="window widgets settings scale imaging platform"
)
faults=0
for folder in "$src"/*/; do
  layer=$(basename "$folder")
  if [[ -z ${allowed[$layer]+set} ]]; then
    echo "$folder: a folder that is no known layer"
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
  echo "$faults include(s) against the layer order"
  exit 1
fi
echo "Layers: every include points down"
