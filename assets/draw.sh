#!/usr/bin/env bash
# Draws the window's artwork into window/ with ImageMagick and the DejaVu
# fonts (packages imagemagick, fonts-dejavu-core). The results are committed;
# run this again only to change them.
set -euo pipefail
cd "$(dirname "$0")/window"
fonts=/usr/share/fonts/truetype/dejavu
serif="$fonts/DejaVuSerif-Bold.ttf"
sans="$fonts/DejaVuSans-Bold.ttf"
plain="$fonts/DejaVuSans.ttf"

# Main skin, 800 x 600, 24-bit. Deep blue night with a warm glow behind the
# logo, a brass frame and a sunken panel for status and progress. The key
# colour (magenta) sits on three pixels in each corner: the top-left pixel
# decides it, and the corners come out rounded.
convert -size 800x600 gradient:'#1d2840'-'#070a12' \
  \( -size 800x600 radial-gradient:'#6a4a2a'-'#00000000' -geometry +0+0 \
     -resize 900x500\! -crop 800x600+50+0 +repage \) -compose screen -composite \
  \( -size 800x600 xc:none -fill '#ffffff10' \
     -draw "polygon 520,0 800,0 800,90 380,600 260,600" \
     -draw "polygon 640,0 700,0 300,600 270,600" -blur 0x6 \) -compose over -composite \
  -fill none -stroke '#8a7040' -strokewidth 2 -draw "roundrectangle 5,5 794,594 12,12" \
  -stroke '#3b3020' -strokewidth 1 -draw "roundrectangle 10,10 789,589 9,9" \
  -stroke '#2d3b5a' -fill '#05080fd0' -draw "roundrectangle 20,486 784,584 8,8" \
  -stroke '#8a7040' -strokewidth 1 -draw "line 40,486 764,486" \
  -stroke none -fill '#020306' -draw "rectangle 125,529 558,537" -draw "rectangle 125,544 558,552" \
  -stroke '#2a3550' -fill none -draw "rectangle 124,528 559,538" -draw "rectangle 124,543 559,553" \
  -fill '#c8b48080' -font "$plain" -pointsize 10 -stroke none \
  -annotate +28+28 'realm gate' \
  +antialias -fill '#ff00ff' \
  -draw "point 0,0" -draw "point 1,0" -draw "point 0,1" \
  -draw "point 799,0" -draw "point 798,0" -draw "point 799,1" \
  -draw "point 0,599" -draw "point 1,599" -draw "point 0,598" \
  -draw "point 799,599" -draw "point 798,599" -draw "point 799,598" \
  -type TrueColor BMP3:skin.bmp

# Logo, 406 x 117, RGBA: the name in brass with a dark shadow, on nothing.
convert -size 406x117 xc:none -font "$serif" -pointsize 62 -fill '#000000c0' \
  -annotate +14+80 'Quillmark' -channel A -blur 0x4 +channel logo_shadow.png
convert -size 406x117 xc:none -font "$serif" -pointsize 62 -fill white \
  -annotate +10+76 'Quillmark' logo_mask.png
convert -size 406x117 gradient:'#f6e2a8'-'#9a6a28' logo_mask.png \
  -alpha off -compose copy-opacity -composite logo_text.png
convert logo_shadow.png logo_text.png -background none -compose over -flatten \
  -font "$plain" -pointsize 13 -fill '#b9c4d8' -annotate +14+99 'game client launcher' \
  -fill '#8a7040' -draw "rectangle 170,94 392,95" \
  PNG32:logo.png
rm -f logo_shadow.png logo_mask.png logo_text.png

# Play button, 77 x 77: a round brass button with a triangle; the over and
# pressed picture glows.
play() { # out ring inner glow
  convert -size 77x77 xc:none \
    -fill "$4" -draw "circle 38,38 38,1" -blur 0x1 \
    -fill "$2" -draw "circle 38,38 38,5" \
    -fill "$3" -draw "circle 38,38 38,10" \
    -fill '#f8ecc8' -draw "polygon 31,24 31,52 55,38" \
    PNG32:"$1"
}
play play_normal.png '#8a7040' '#1c2a44' '#00000000'
play play_over.png '#e0b860' '#2c4470' '#e0b86060'

# A wide button, 129 x 37, with its caption; the content keeps within
# 122 x 34 where the window cuts the picture off.
wide() { # out caption fill stroke text
  convert -size 129x37 xc:none \
    -fill "$3" -stroke "$4" -strokewidth 1 -draw "roundrectangle 1,1 120,32 6,6" \
    -stroke none -font "$sans" -pointsize 12 -fill "$5" -gravity none \
    -annotate +$(( (121 - $(convert -font "$sans" -pointsize 12 label:"$2" -format %w info:)) / 2 ))+22 "$2" \
    PNG32:"$1"
}
wide check.png 'Check files' '#1c2a44e0' '#8a7040' '#e8dcb8'
wide close_normal.png 'Exit' '#1a1f2ce0' '#5a4a30' '#b8b0a0'
wide close_over.png 'Exit' '#3a2226f0' '#c08050' '#ffe8c8'

# Small close glyph 20 x 20 and the options caption 52 x 15, 24-bit.
convert -size 20x20 xc:'#101624' -stroke '#c8b480' -strokewidth 2 \
  -draw "line 5,5 14,14" -draw "line 14,5 5,14" -type TrueColor BMP3:small_close.bmp
convert -size 52x15 xc:'#101624' -font "$plain" -pointsize 10 -fill '#c8b480' \
  -annotate +4+11 'options' -type TrueColor BMP3:options.bmp

# Options dialog skin, 220 x 300, 24-bit: a dark panel with the word
# "settings" in its art, on a bright green surround that the shape cuts away.
convert -size 220x300 xc:'#00ff18' \
  \( -size 212x292 gradient:'#1d2840'-'#0a0e18' \) -geometry +4+4 -composite \
  -fill none -stroke '#8a7040' -strokewidth 2 -draw "roundrectangle 5,5 214,294 10,10" \
  -stroke none -font "$serif" -pointsize 20 -fill '#d8c088' -annotate +62+32 'settings' \
  -fill '#8a7040' -draw "rectangle 30,38 190,38" -draw "rectangle 30,104 190,104" \
  -fill '#00ff18' -draw "rectangle 0,0 219,3" -draw "rectangle 0,296 219,299" \
  -draw "rectangle 0,0 3,299" -draw "rectangle 216,0 219,299" \
  -type TrueColor BMP3:options_skin.bmp

echo "drawn: $(ls)"
