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

# Main skin, 800 x 600, 24-bit: a night scene above, a sunken panel for
# status and progress below, a brass frame with rounded corners around it.
# Everything outside the frame is the key colour (magenta, the top-left
# pixel), so that the shape cut from it and the picture agree to the pixel.

# The sky: deep blue night, a warm glow where the logo stands, stars that
# fade towards the hills, and a moon with its halo.
convert -size 800x600 gradient:'#1d2840'-'#070a12' \
  \( -size 800x600 radial-gradient:'#6a4a2a'-'#00000000' -geometry +0+0 \
     -resize 900x500\! -crop 800x600+50+0 +repage \) -compose screen -composite \
  \( -size 800x600 xc:black -seed 11 +noise Random -channel G -separate +channel \
     -threshold 99.6% -morphology Dilate Disk:0.5 \
     \( -size 800x600 gradient:white-black -level 0,70% \) -compose multiply -composite \
     -fill '#d8e0ff' -opaque white \) -compose screen -composite \
  \( -size 800x600 xc:none -fill '#f6e9c440' -draw "circle 640,112 640,58" -blur 0x18 \) \
     -compose over -composite \
  -fill '#f6e9c4' -draw "circle 640,112 640,80" \
  -fill '#e4d4aa' -draw "circle 630,104 630,98" -draw "circle 652,124 652,120" \
     -draw "circle 644,98 644,95" \
  sky.png

# Hills in three ranges, farther ones lighter and softer; a keep on the
# nearest ridge with lit windows; a band of mist between the ranges.
convert sky.png \
  \( -size 800x600 xc:none -fill '#2a3a5c' \
     -draw "polygon 10,360 90,318 150,336 230,290 300,330 380,300 470,338 560,296 640,326 720,288 790,318 790,486 10,486" \
     -blur 0x1.5 \) -compose over -composite \
  \( -size 800x600 xc:none -fill '#ffffff18' -draw "rectangle 10,352 790,392" -blur 0x14 \) \
     -compose over -composite \
  \( -size 800x600 xc:none -fill '#1a2540' \
     -draw "polygon 10,410 70,384 140,398 210,366 290,394 360,380 440,404 520,372 600,392 680,360 790,392 790,486 10,486" \) \
     -compose over -composite \
  \( -size 800x600 xc:none -fill '#0c121f' \
     -draw "polygon 10,452 110,430 200,442 300,420 420,440 500,418 560,402 700,398 790,426 790,486 10,486" \
     -draw "rectangle 588,330 612,404" -draw "polygon 584,332 600,306 616,332" \
     -draw "rectangle 618,352 664,402" -draw "rectangle 668,340 690,402" \
     -draw "polygon 664,342 679,318 694,342" \
     -draw "rectangle 618,346 626,352" -draw "rectangle 632,346 640,352" \
     -draw "rectangle 646,346 654,352" -draw "rectangle 658,346 664,352" \
     -fill '#e8b45a' -draw "rectangle 597,344 602,352" -draw "rectangle 676,356 681,364" \
     -draw "rectangle 636,368 640,376" \) -compose over -composite \
  scene.png

# The frame, the panel and the bars; then the key colour outside the
# frame's outer edge, drawn without smoothing so that every pixel is either
# exactly the key colour or part of the picture.
convert scene.png \
  -fill none -stroke '#8a7040' -strokewidth 2 -draw "roundrectangle 5,5 794,594 12,12" \
  -stroke '#3b3020' -strokewidth 1 -draw "roundrectangle 10,10 789,589 9,9" \
  -stroke '#2d3b5a' -fill '#05080fd0' -draw "roundrectangle 20,486 784,584 8,8" \
  -stroke '#8a7040' -strokewidth 1 -draw "line 40,486 764,486" \
  -stroke none -fill '#020306' -draw "rectangle 125,529 558,537" -draw "rectangle 125,544 558,552" \
  -stroke '#2a3550' -fill none -draw "rectangle 124,528 559,538" -draw "rectangle 124,543 559,553" \
  \( -size 800x600 xc:'#ff00ff' \) \
  \( -size 800x600 xc:white +antialias -fill black -draw "roundrectangle 4,4 795,595 13,13" \) \
  -compose over -composite -type TrueColor BMP3:skin.bmp
rm -f sky.png scene.png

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
wide check_over.png 'Check files' '#2c4470f0' '#e0b860' '#fff4d8'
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
