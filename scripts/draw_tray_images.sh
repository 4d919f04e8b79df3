#!/usr/bin/env bash
# Draws the two tray images (64x64 RGBA PNG, simple enough to read at 16, 22 and 32 px): a round
# badge with a white magnifier, green while monitoring is healthy, grey with a red dot at the top right otherwise.
# Needs ImageMagick 6. Run from anywhere; writes into resources/static/branding/.
set -euo pipefail
out="$(cd "$(dirname "$0")/.." && pwd)/resources/static/branding"
mkdir -p "$out"
im=$(command -v convert-im6.q16 || command -v convert)

# Drawn at 256 px and reduced, for smooth edges.
badge() {  # output file, fill colour, then extra drawing options
  local file=$1 colour=$2
  shift 2
  "$im" -size 256x256 xc:none \
    -fill "$colour" -draw "circle 128,128 128,8" \
    -fill none -stroke white -strokewidth 26 -draw "circle 112,112 112,60" \
    -stroke white -strokewidth 30 -draw "line 150,150 192,192" \
    "$@" \
    -resize 64x64 "PNG32:$file"
}

badge "$out/tray-active.png" '#16a34a'
badge "$out/tray-inactive.png" '#6b7280' \
  -stroke white -strokewidth 14 -fill '#dc2626' -draw "circle 204,52 204,8"
