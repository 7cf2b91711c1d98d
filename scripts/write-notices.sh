#!/usr/bin/env bash
# Writes the licence notices of the libraries the program is built with, from
# the copyright files their Debian packages install, to the file given.
set -euo pipefail
out="$1"
packages=(
  libsqlite3-0 libspdlog1.10 libfmt9 nlohmann-json3-dev libuuid1 libglib2.0-0 libgtk-3-0
  libwebkit2gtk-4.1-0 libjavascriptcoregtk-4.1-0 libsoup-3.0-0 libraw20 libjpeg62-turbo libpng16-16 libtiff6
  libwebp7 liblcms2-2 libfreetype6 libharfbuzz0b libcairo2
)
here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mkdir -p "$(dirname "$out")"
tmp="$(mktemp "$(dirname "$out")/.notices.XXXXXX")"
{
  echo "Movra uses the following open-source components. Their licences follow."
  for p in "${packages[@]}"; do
    file="/usr/share/doc/$p/copyright"
    [ -f "$file" ] || continue
    echo
    echo "================================================================"
    echo "$p"
    echo "================================================================"
    cat "$file"
  done
  # The booth's built-in fonts, compiled in from their npm packages.
  for file in "$here"/web/node_modules/@expo-google-fonts/*/LICENSE_FONT; do
    [ -f "$file" ] || continue
    echo
    echo "================================================================"
    echo "font: $(basename "$(dirname "$file")")"
    echo "================================================================"
    cat "$file"
  done
} > "$tmp"
mv "$tmp" "$out"
