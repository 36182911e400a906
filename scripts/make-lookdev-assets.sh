#!/usr/bin/env bash
# Makes the images of examples/scenes/lookdev.json with oiiotool and maketx
# (Debian's openimageio-tools): nothing can be downloaded, so the HDR sky,
# the painted ground and the UDIM pair are drawn here. The outputs are small
# and committed; run this again after changing it.
set -euo pipefail
cd "$(dirname "$0")/../examples/scenes/lookdev"
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# The sky: 512x256 lat-long, half float. A blue gradient down to a pale
# horizon, a warm ground below it, and a small sun of radiance ~400 high on
# the right (u 0.68, v 0.22: about 50 degrees up).
oiiotool --pattern constant:color=0,0,0 512x256 3 \
         --fill:top=0.18,0.32,0.75:bottom=0.85,0.9,1.0 512x128+0+0 \
         --fill:top=0.35,0.3,0.25:bottom=0.12,0.1,0.08 512x128+0+128 -o "$tmp/gradient.exr"
oiiotool --pattern constant:color=0,0,0 512x256 3 \
         --box:color=400,370,320:fill=1 346,54,352,60 --blur 5x5 -o "$tmp/sun.exr"
oiiotool "$tmp/gradient.exr" "$tmp/sun.exr" --add -d half --compression zip -o sky.exr

# The ground: a painted-looking 256x256 colour map (large soft tiles with
# brush-like noise), 8-bit sRGB, tiled and mip-mapped.
oiiotool --pattern checker:width=64:height=64:color1=0.55,0.42,0.3:color2=0.42,0.5,0.38 256x256 3 \
         --pattern noise:type=gaussian:mean=0:stddev=0.12:mono=1:seed=3 256x256 3 --blur 9x3 --add \
         --pattern noise:type=gaussian:mean=0:stddev=0.06:seed=8 256x256 3 --blur 3x9 --add \
         --clamp:min=0:max=1 -d uint8 -o "$tmp/ground.png"
maketx --oiio -d uint8 --wrap periodic "$tmp/ground.png" -o ground.tx

# The UDIM pair: two 256x256 tiles of a card, 1001 (left, warm, one bar)
# and 1002 (right, cool, two bars).
oiiotool --pattern fill:topleft=0.8,0.25,0.15:topright=0.9,0.6,0.2:bottomleft=0.3,0.1,0.1:bottomright=0.6,0.3,0.1 256x256 3 \
         --box:color=1,0.95,0.85:fill=1 112,48,144,208 -d uint8 -o "$tmp/card.1001.png"
oiiotool --pattern fill:topleft=0.15,0.3,0.8:topright=0.2,0.7,0.7:bottomleft=0.05,0.1,0.3:bottomright=0.1,0.3,0.3 256x256 3 \
         --box:color=1,0.95,0.85:fill=1 80,48,112,208 --box:color=1,0.95,0.85:fill=1 144,48,176,208 \
         -d uint8 -o "$tmp/card.1002.png"
for tile in 1001 1002; do
  maketx --oiio -d uint8 --wrap clamp "$tmp/card.$tile.png" -o "card.$tile.tx"
done
ls -l sky.exr ground.tx card.1001.tx card.1002.tx
