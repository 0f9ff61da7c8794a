#!/usr/bin/env bash
# Paints the two pictures in README that show what --spacing does: plants placed on the
# example map without and with spacings, each export rendered by POV-Ray 3.7 from its 3.7
# form, cut to the half of the comparison picture that shows the plants.
#
# Usage: tools/render_spacing_pictures.sh [CLI] [OUT_DIR]
#   CLI      plantscatter-cli to run (default build/release/cli/plantscatter-cli)
#   OUT_DIR  where the pictures go (default examples/)
# Needs povray and povray-includes (the captions' font) and ImageMagick's convert.
set -euo pipefail
cd "$(dirname "$0")/.."

cli=$(realpath "${1:-build/release/cli/plantscatter-cli}")
out=$(realpath "${2:-examples}")
includes=/usr/share/povray-3.7/include
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The map is copied so that the exports name a path of the scratch folder.
cp examples/hillside.png "$scratch/"
job=(--count 2=100 --count 4=40 --count 7=220 --seed 7 --pov-version 3.7 --quiet)
"$cli" "$scratch/hillside.png" "${job[@]}" --output "$scratch/no_spacing.inc"
"$cli" "$scratch/hillside.png" "${job[@]}" --spacing 2=10 --spacing 4=12 --spacing 7=14 \
  --output "$scratch/spacing.inc"

for name in no_spacing spacing; do
  povray "+I$scratch/$name.inc" "+O$scratch/$name.png" +W960 +H480 +A -D "+L$includes" \
    >/dev/null 2>"$scratch/povray.log" || { cat "$scratch/povray.log" >&2; exit 1; }
  # The left half holds the plants; the captions below them name the scratch folder.
  convert "$scratch/$name.png" -crop 480x440+0+0 +repage -strip -colors 96 \
    "$out/hillside_$name.png"
  echo "wrote $out/hillside_$name.png"
done
