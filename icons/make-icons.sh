#!/usr/bin/env bash
# Draws the brand mark (a gold "V" on a rounded violet square, the same shape
# the program draws as its window icon) at the packaging sizes.
set -euo pipefail
cd "$(dirname "$0")"
draw() {  # size output
  local s=$1 out=$2
  local r w
  r=$(awk "BEGIN{print $s*0.22}")
  w=$(awk "BEGIN{print $s*0.11}")
  convert -size "${s}x${s}" xc:none \
    -fill '#2b1b4d' -draw "roundrectangle 0,0,$((s - 1)),$((s - 1)),$r,$r" \
    -fill none -stroke '#e8b04a' -strokewidth "$w" -draw "stroke-linecap round stroke-linejoin round \
      polyline $(awk "BEGIN{print $s*0.27}"),$(awk "BEGIN{print $s*0.28}") \
      $(awk "BEGIN{print $s*0.5}"),$(awk "BEGIN{print $s*0.74}") \
      $(awk "BEGIN{print $s*0.73}"),$(awk "BEGIN{print $s*0.28}")" \
    -strip -define png:exclude-chunks=date,time "PNG32:$out"
}
draw 32 32x32.png
draw 128 128x128.png
draw 256 128x128@2x.png
