#!/usr/bin/env bash
# Draws the tile pictures and the program icon with ImageMagick.  The outputs
# are committed; run this again only after changing a drawing.
#
# Each picture is drawn at four times the tile's picture rectangle (tile
# width minus 100 by 49), so the window only scales it down and nothing is
# distorted, and stored at half or three quarters of that as PNG or JPEG.
set -euo pipefail
cd "$(dirname "$0")"
out=pictures
mkdir -p "$out"

NAVY='#000080'
CREAM='#FFFBF0'
GOLD='#D9A021'
GREEN='#2E8B57'
RED='#B03030'
METAL='#A7AEC0'
BOLD=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
IM=(convert -define png:exclude-chunks=date,time)

# A USB key lying on its side, body at (x, y) in a 4x canvas.
dongle() {
  local x=$1 y=$2
  printf '%s\n' \
    -fill "$NAVY" -stroke "$NAVY" -strokewidth 2 -draw "roundrectangle $x,$y $((x+112)),$((y+70)) 16,16" \
    -fill "$METAL" -stroke "$NAVY" -strokewidth 5 -draw "rectangle $((x+112)),$((y+12)) $((x+162)),$((y+58))" \
    -fill "$NAVY" -stroke none -draw "rectangle $((x+124)),$((y+22)) $((x+134)),$((y+32))" \
    -draw "rectangle $((x+140)),$((y+22)) $((x+150)),$((y+32))" \
    -fill "$CREAM" -draw "circle $((x+26)),$((y+35)) $((x+36)),$((y+35))"
}
mapfile -t KEY < <(dongle 8 112)

# The key with a round badge at its top right; the caller draws the symbol.
key_picture() {  # name, badge colour, symbol drawing...
  local name=$1 colour=$2
  shift 2
  "${IM[@]}" -size 180x196 xc:none "${KEY[@]}" \
    -fill "$colour" -stroke "$CREAM" -strokewidth 6 -draw "circle 128,58 128,18" \
    "$@" -resize 90x98! "$out/$name.png"
}

key_picture register "$GOLD" \
  -stroke "$CREAM" -strokewidth 12 -draw "line 128,36 128,80" -draw "line 106,58 150,58"
key_picture configure "$NAVY" \
  -fill none -stroke "$CREAM" -strokewidth 9 -draw "circle 128,58 128,44" \
  -strokewidth 8 -draw "line 128,26 128,36" -draw "line 128,80 128,90" \
  -draw "line 96,58 106,58" -draw "line 150,58 160,58" \
  -draw "line 106,36 113,43" -draw "line 143,73 150,80" \
  -draw "line 150,36 143,43" -draw "line 113,73 106,80"
key_picture verify "$GREEN" \
  -fill none -stroke "$CREAM" -strokewidth 12 -draw "polyline 108,58 122,74 150,40"

# Explorer: the key under a magnifying glass.
"${IM[@]}" -size 180x196 xc:none "${KEY[@]}" \
  -fill '#FFFFFF80' -stroke "$NAVY" -strokewidth 10 -draw "circle 110,62 110,22" \
  -strokewidth 18 -draw "line 80,92 40,140" \
  -resize 135x147! "$out/explorer.png"

# Envelope: a program file being wrapped, for the 75 by 49 picture.
"${IM[@]}" -size 300x196 xc:none \
  -fill "$CREAM" -stroke "$NAVY" -strokewidth 6 -draw "polygon 40,20 120,20 150,50 150,176 40,176 40,20" \
  -fill none -draw "polyline 120,20 120,50 150,50" \
  -fill "$NAVY" -stroke none -font "$BOLD" -pointsize 30 -annotate +52+124 "EXE" \
  -fill none -stroke "$GOLD" -strokewidth 12 -draw "roundrectangle 20,60 280,150 40,40" \
  -fill "$GOLD" -stroke "$NAVY" -strokewidth 4 -draw "polygon 196,40 270,40 270,106 233,130 196,106" \
  -fill "$NAVY" -stroke none -draw "circle 233,82 233,66" \
  -resize 150x98! "$out/envelope.png"

# Language badges for the sample projects (40 by 49 pictures), as JPEG on the
# window's cream.
language() {  # name, text, point size, colour
  "${IM[@]}" -size 160x196 xc:"$CREAM" \
    -fill "$4" -stroke none -draw "roundrectangle 8,14 152,182 26,26" \
    -fill "$CREAM" -draw "roundrectangle 18,24 142,172 18,18" \
    -fill "$4" -font "$BOLD" -pointsize "$3" -gravity center -annotate +0+0 "$2" \
    -resize 120x147! -quality 92 "$out/$1.jpg"
}
language vb6 "VB6" 52 "$NAVY"
language vbnet ".NET" 42 "$NAVY"
language csharp "C#" 70 "$NAVY"
language java "J" 96 "$RED"
language delphi "D" 96 "$RED"
language vc "C++" 52 "$NAVY"

# Manuals (60 by 49 pictures): a book with a sign on its cover.
manual() {  # name, sign drawing...
  local name=$1
  shift
  "${IM[@]}" -size 240x196 xc:none \
    -fill "$NAVY" -stroke "$NAVY" -strokewidth 4 -draw "roundrectangle 60,12 184,186 10,10" \
    -fill "$CREAM" -stroke none -draw "rectangle 176,20 190,180" \
    -fill "$GOLD" -draw "rectangle 60,12 76,186" \
    "$@" -resize 120x98! "$out/$name.png"
}
manual guide -fill "$CREAM" -font "$BOLD" -pointsize 84 -annotate +104+134 '?'
manual sdk -fill "$CREAM" -font "$BOLD" -pointsize 60 -annotate +86+122 '{ }'
manual deployment -fill none -stroke "$CREAM" -strokewidth 12 -draw "line 126,140 126,60" \
  -fill "$CREAM" -stroke none -draw "polygon 100,76 152,76 126,44" -draw "rectangle 96,146 156,156"

# Program icon: the key on a cream tile.
"${IM[@]}" -size 256x256 xc:none \
  -fill "$CREAM" -stroke "$NAVY" -strokewidth 8 -draw "roundrectangle 6,6 250,250 40,40" \
  -fill "$NAVY" -stroke none -draw "roundrectangle 24,92 156,164 20,20" \
  -fill "$METAL" -stroke "$NAVY" -strokewidth 6 -draw "rectangle 156,104 226,152" \
  -fill "$NAVY" -stroke none -draw "rectangle 172,116 186,128" -draw "rectangle 198,116 212,128" \
  -fill "$GOLD" -draw "circle 58,128 58,112" \
  -depth 8 -define icon:auto-resize=256,48,32,16 TessarilRMX.ico
