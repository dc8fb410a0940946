#!/usr/bin/env bash
# Draws the launcher's art: the four page backgrounds (1600 x 900 lossy WebP
# with their dark wash), the wordmark (441 x 90 WebP with alpha) and the
# window and package icons. The results are committed; run this again only
# to change the art.
#   tools/make-art.sh
# Needs ImageMagick (convert), cwebp, python3 and npm (for the Grenze font of
# the wordmark, taken from the pinned font packages).
set -euo pipefail
root="$(cd "$(dirname "$0")/.." && pwd)"
art="$root/ui/art"
icons="$root/icons"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$art" "$icons"

W=1600
H=900

"$root/tools/fonts/fetch-fonts.sh" "$work/fontwork" "$work/fonts" >/dev/null
grenze="$work/fonts/Grenze-SemiBold.woff2"

# ---------------------------------------------------------------------------
# Shapes

# A mountain ridge as a polygon: base line, amplitude, three wave lengths and
# a phase; jagged through the folded third wave.
ridge() {
  local base=$1 amp=$2 w1=$3 w2=$4 w3=$5 ph=$6
  awk -v W=$W -v H=$H -v b="$base" -v a="$amp" -v w1="$w1" -v w2="$w2" -v w3="$w3" -v p="$ph" 'BEGIN {
    printf "polygon 0,%d", H
    for (x = 0; x <= W; x += 8) {
      m = 0.6 + 0.4 * sin(x / w2 + p)
      y = b - a * (0.5 * sin(x / w1 + p) + 0.22 * sin(x / (w1 * 0.37) + 2.3 * p) \
                   + 0.45 * m * (1 - 2 * abs(sin(x / w3 + 3 * p))) + 0.05 * sin(x / 6.1 + p))
      printf " %d,%d", x, y
    }
    printf " %d,%d", W, H
  }
  function abs(v) { return v < 0 ? -v : v }'
}

# A keep on a crag: towers with pointed roofs, a hall and a few lit windows.
# Prints draw primitives; $1 centre x, $2 ground y, $3 scale.
keep() {
  awk -v cx="$1" -v gy="$2" -v s="$3" 'BEGIN {
    # crag
    printf "polygon %d,%d %d,%d %d,%d %d,%d %d,%d %d,%d %d,%d %d,%d ", cx-420*s, 900, cx-260*s, gy+200*s, cx-150*s, gy+40*s, cx-60*s, gy, cx+80*s, gy+10*s, cx+170*s, gy+60*s, cx+300*s, gy+220*s, cx+460*s, 900
    # curtain wall
    printf "rectangle %d,%d %d,%d ", cx-120*s, gy-70*s, cx+130*s, gy+20*s
    for (i = 0; i < 12; i++) printf "rectangle %d,%d %d,%d ", cx-120*s+i*21*s, gy-82*s, cx-110*s+i*21*s, gy-68*s
    # towers: x offset, width, height
    n = split("-150 44 190,-40 56 300,60 40 230,140 48 170", t, ",")
    for (i = 1; i <= n; i++) {
      split(t[i], v, " ")
      x = cx + v[1]*s; w = v[2]*s; h = v[3]*s
      printf "rectangle %d,%d %d,%d ", x, gy-h, x+w, gy
      printf "polygon %d,%d %d,%d %d,%d ", x-6*s, gy-h, x+w/2, gy-h-w*1.6, x+w+6*s, gy-h
    }
    # spire of the great tower
    printf "rectangle %d,%d %d,%d ", cx-14*s, gy-300*s-140*s, cx-10*s, gy-300*s-80*s
  }'
}

keep_windows() {
  awk -v cx="$1" -v gy="$2" -v s="$3" 'BEGIN {
    n = split("-22 -250,-22 -200,-2 -250,80 -190,-132 -150,160 -130,-60 -40,20 -40", w, ",")
    for (i = 1; i <= n; i++) {
      split(w[i], v, " ")
      printf "rectangle %d,%d %d,%d ", cx+v[1]*s, gy+v[2]*s, cx+v[1]*s+5*s, gy+v[2]*s+11*s
    }
  }'
}

# Sparks rising from below: deterministic positions, sizes and brightness.
sparks() {
  awk -v W=$W -v H=$H -v n="$1" -v seed="$2" 'BEGIN {
    srand(seed)
    for (i = 0; i < n; i++) {
      x = rand() * W; y = H * (0.35 + 0.65 * rand()) ; r = 0.8 + 2.2 * rand() * rand()
      g = int(150 + 105 * rand())
      printf "fill rgb(255,%d,%d) circle %d,%d %d,%d ", g, int(g / 3), x, y, x + r, y
    }
  }'
}

# The dark wash every background carries: darker at the left (hero text),
# at the bottom (cards and play panel) and at the top (top bar).
wash() {
  convert -size ${W}x${H} gradient:'gray(62%)'-'gray(100%)' -rotate 90 -flop -resize ${W}x${H}! "$work/wx.png"
  convert -size ${W}x${H} gradient:'gray(100%)'-'gray(40%)' "$work/wy.png"
  convert -size ${W}x$((H / 5)) gradient:'gray(55%)'-'gray(100%)' \
    -background white -gravity north -extent ${W}x${H} "$work/wt.png"
  convert "$work/wx.png" "$work/wy.png" -compose multiply -composite \
    "$work/wt.png" -compose multiply -composite "$work/wash.png"
}

# Soft glow: an ellipse of colour, blurred, screened onto the picture.
glow() {
  local out=$1 colour=$2 cx=$3 cy=$4 rx=$5 ry=$6 blur=$7
  # drawn at a quarter of the size, where the wide blur is cheap
  convert -size $((W / 4))x$((H / 4)) xc:black -fill "$colour" \
    -draw "ellipse $((cx / 4)),$((cy / 4)) $((rx / 4)),$((ry / 4)) 0,360" \
    -blur 0x$((blur / 4 + 1)) -resize ${W}x${H}! "$out"
}

finish() {
  local in=$1 name=$2
  convert "$in" "$work/wash.png" -compose multiply -composite \
    -attenuate 0.35 +noise Gaussian -blur 0x0.6 "$work/$name.png"
  cwebp -quiet -q 72 -m 6 -sharp_yuv "$work/$name.png" -o "$art/$name.webp"
}

wash

# ---------------------------------------------------------------------------
# v4: home and Settings. Dusk over the mountains, the keep against an amber
# sky.
glow "$work/g4a.png" '#c0762e' 1150 560 620 170 90
glow "$work/g4b.png" '#ffd08a' 1150 600 160 50 40
convert -size ${W}x${H} gradient:'#0a0d13'-'#3b2a22' \
  "$work/g4a.png" -compose screen -composite \
  "$work/g4b.png" -compose screen -composite \
  -fill '#2a2630' -draw "$(ridge 600 98 210 97 86 0.7)" \
  -fill 'rgba(200,120,60,0.10)' -draw "rectangle 0,560 $W,$H" \
  -fill '#1c1a22' -draw "$(ridge 660 84 260 120 102 2.1)" \
  -fill '#0f0f14' -draw "$(keep 1150 560 1.0)" \
  -fill '#ffb45a' -draw "$(keep_windows 1150 560 1.0)" \
  -fill '#0b0b0f' -draw "$(ridge 760 98 300 140 122 4.2)" \
  -fill '#060608' -draw "$(ridge 850 70 380 170 146 5.9)" \
  "$work/v4in.png"
finish "$work/v4in.png" v4

# ---------------------------------------------------------------------------
# v0: sign-in, e-mail and notices. A cold moonlit night, far spires in mist.
glow "$work/g0a.png" '#5d7a8c' 1180 230 420 300 120
glow "$work/g0b.png" '#e8eef0' 1180 230 62 62 3
glow "$work/g0c.png" '#2c4050' 800 700 900 120 80
convert -size ${W}x${H} gradient:'#05080c'-'#18242c' \
  "$work/g0a.png" -compose screen -composite \
  "$work/g0b.png" -compose screen -composite \
  -fill '#1a2630' -draw "$(ridge 640 125 240 110 94 1.3)" \
  "$work/g0c.png" -compose screen -composite \
  -fill '#10181f' -draw "$(keep 420 610 0.55)" \
  -fill '#121a21' -draw "$(ridge 720 98 280 130 114 3.3)" \
  -fill '#0a0f14' -draw "$(ridge 800 84 330 150 134 4.8)" \
  -fill '#05080b' -draw "$(ridge 880 56 420 190 158 0.2)" \
  "$work/v0in.png"
finish "$work/v0in.png" v0

# ---------------------------------------------------------------------------
# v7: an install running. A forge-glow valley with sparks rising.
glow "$work/g7a.png" '#b3401a' 800 900 900 320 110
glow "$work/g7b.png" '#ffae4a' 800 880 360 90 60
convert -size ${W}x${H} xc:black -draw "$(sparks 260 7)" -blur 0x1.2 "$work/s7a.png"
convert -size ${W}x${H} xc:black -draw "$(sparks 70 11)" -blur 0x4 "$work/s7b.png"
convert -size ${W}x${H} gradient:'#07070a'-'#2a120c' \
  "$work/g7a.png" -compose screen -composite \
  -fill '#1a0e0c' -draw "$(ridge 560 154 230 90 82 2.6)" \
  "$work/g7b.png" -compose screen -composite \
  -fill '#100a0a' -draw "$(ridge 700 125 190 80 74 5.1)" \
  "$work/s7b.png" -compose screen -composite \
  "$work/s7a.png" -compose screen -composite \
  -fill '#080506' -draw "$(ridge 860 84 320 150 142 1.7)" \
  "$work/v7in.png"
finish "$work/v7in.png" v7

# ---------------------------------------------------------------------------
# v9: notices with the lock. A barred gate in a stone arch, cold crimson
# light behind it.
glow "$work/g9a.png" '#6a1a2a' 800 470 520 360 110
glow "$work/g9b.png" '#a0283a' 800 520 170 260 60
bars=""
for x in 680 720 760 800 840 880 920; do bars+="rectangle $((x - 4)),260 $((x + 4)),900 "; done
for y in 360 470 580 690 800; do bars+="rectangle 630,$((y - 4)) 970,$((y + 4)) "; done
convert -size ${W}x${H} gradient:'#07060a'-'#1a0d14' \
  "$work/g9a.png" -compose screen -composite \
  "$work/g9b.png" -compose screen -composite \
  -fill '#0c0a0e' -draw "path 'M 0,0 L $W,0 L $W,$H L 1040,$H L 1040,420 A 240,240 0 0 0 560,420 L 560,$H L 0,$H Z'" \
  -fill '#16121a' -draw "path 'M 560,$H L 560,420 A 240,240 0 0 1 1040,420 L 1040,$H L 1000,$H L 1000,425 A 200,200 0 0 0 600,425 L 600,$H Z'" \
  -fill '#0a080c' -draw "$bars" \
  -fill '#141018' -draw "rectangle 0,860 $W,$H" \
  "$work/v9in.png"
finish "$work/v9in.png" v9

# ---------------------------------------------------------------------------
# The wordmark: "CORVANTIS" in Grenze, a gold gradient with a dark edge and
# two rules.
convert -size 1323x270 xc:none -font "$grenze" -pointsize 200 -gravity center \
  -fill white -annotate +0+8 'CORVANTIS' "$work/wm-mask.png"
convert "$work/wm-mask.png" -alpha extract -morphology dilate disk:7 "$work/wm-edge.png"
convert -size 1323x270 gradient:'#ffe9b0'-'#b97a2c' "$work/wm-gold.png"
convert "$work/wm-gold.png" \( "$work/wm-mask.png" -alpha extract \) -alpha off -compose copy-opacity -composite "$work/wm-text.png"
convert -size 1323x270 xc:'#120c06' \( "$work/wm-edge.png" -blur 0x2 \) -alpha off -compose copy-opacity -composite \
  "$work/wm-text.png" -compose over -composite "$work/wm.png"
convert "$work/wm.png" -resize 441x90! "$work/wordmark.png"
cwebp -quiet -q 88 -alpha_q 100 -m 6 "$work/wordmark.png" -o "$art/wordmark.webp"

# ---------------------------------------------------------------------------
# The emblem: a gold heater shield with a dark edge, a crescent and a star.
S=1024
shield="path 'M 192,120 L 832,120 L 832,470 Q 832,790 512,940 Q 192,790 192,470 Z'"
convert -size ${S}x${S} xc:black -fill white -draw "$shield" "$work/e-mask.png"
convert "$work/e-mask.png" -morphology dilate disk:44 -blur 0x2 "$work/e-edge.png"
convert -size ${S}x${S} gradient:'#ffe29a'-'#b8741f' "$work/e-gold.png"
convert -size ${S}x${S} xc:black -fill white -draw "circle 512,500 512,250" \
  -fill black -draw "circle 590,450 590,225" "$work/e-moon.png"
convert -size ${S}x${S} xc:black -fill white \
  -draw "polygon 655,395 681,444 730,470 681,496 655,545 629,496 580,470 629,444" "$work/e-star.png"
convert "$work/e-moon.png" "$work/e-star.png" -compose lighten -composite "$work/e-sign.png"
convert "$work/e-mask.png" "$work/e-sign.png" -compose minus_src -composite "$work/e-face.png"
convert "$work/e-mask.png" -morphology erode disk:34 "$work/e-inner.png"
convert "$work/e-mask.png" "$work/e-inner.png" -compose minus_src -composite -blur 0x1 "$work/e-rim.png"
convert -size ${S}x${S} xc:'#1a1008' "$work/e-edge.png" -alpha off -compose copy-opacity -composite "$work/e-dark.png"
convert "$work/e-gold.png" "$work/e-face.png" -alpha off -compose copy-opacity -composite "$work/e-fill.png"
convert -size ${S}x${S} xc:'#fff0c8' "$work/e-rim.png" -alpha off -compose copy-opacity -composite \
  -channel A -evaluate multiply 0.45 +channel "$work/e-hi.png"
convert "$work/e-dark.png" "$work/e-fill.png" -compose over -composite \
  "$work/e-hi.png" -compose over -composite "$work/emblem.png"

convert "$work/emblem.png" -filter Lanczos -resize 32x32 -strip PNG32:"$icons/32x32.png"
convert "$work/emblem.png" -filter Lanczos -resize 128x128 -strip PNG32:"$icons/128x128.png"
convert "$work/emblem.png" -filter Lanczos -resize 256x256 -strip PNG32:"$icons/128x128@2x.png"
for n in 16 48 512; do convert "$work/emblem.png" -filter Lanczos -resize ${n}x${n} -strip PNG32:"$work/e$n.png"; done
convert "$work/e16.png" "$icons/32x32.png" "$work/e48.png" "$icons/128x128@2x.png" "$icons/icon.ico"

# icon.icns: PNG entries for 128, 256 and 512 pixels.
python3 - "$icons/icon.icns" "$icons/128x128.png" "$icons/128x128@2x.png" "$work/e512.png" <<'PY'
import struct, sys
out, *pngs = sys.argv[1:]
entries = b""
for kind, path in zip((b"ic07", b"ic08", b"ic09"), pngs):
    data = open(path, "rb").read()
    entries += kind + struct.pack(">I", len(data) + 8) + data
open(out, "wb").write(b"icns" + struct.pack(">I", len(entries) + 8) + entries)
PY

ls -l "$art" "$icons"
