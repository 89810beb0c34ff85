#!/usr/bin/env bash
# Renders the PNG icons of the package from the program's SVG icon. Run it after the SVG
# changes, and commit the PNGs; the build itself needs no SVG renderer.
set -euo pipefail
cd "$(dirname "$0")/.."
command -v rsvg-convert >/dev/null || { echo "rsvg-convert is missing: apt-get install librsvg2-bin" >&2; exit 1; }
for size in 48 256; do
  rsvg-convert -w "$size" -h "$size" app/icons/replicador.svg -o "packaging/icons/replicador-$size.png"
done
