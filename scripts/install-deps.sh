#!/usr/bin/env bash
# Installs everything the build, the program and the tests need on Debian 12.
# Safe to run again: packages already present are not fetched twice.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"

packages=(
  # build
  build-essential cmake ninja-build pkg-config ccache git
  # links in a third of GNU ld's time (cmake/BfxCommon.cmake)
  lld
  # libraries
  libsqlite3-dev nlohmann-json3-dev libspdlog-dev libfmt-dev uuid-dev
  libraw-dev libjpeg62-turbo-dev libpng-dev libtiff-dev libwebp-dev liblcms2-dev
  libfreetype-dev libharfbuzz-dev libcurl4-openssl-dev libssl-dev libsecret-1-dev libarchive-dev
  libavformat-dev libavcodec-dev libavutil-dev libswscale-dev libswresample-dev
  libgtk-3-dev libwebkit2gtk-4.1-dev gstreamer1.0-libav gstreamer1.0-plugins-good
  librust-blake3-dev libicu-dev libtbb-dev libbrotli-dev
  # the watermark font, built into the program
  fonts-lato
  # tests and benchmarks
  googletest libgtest-dev libgmock-dev libbenchmark-dev xvfb xauth dbus dbus-x11 gnome-keyring libsecret-tools
  libimage-exiftool-perl b3sum libjpeg-turbo-progs ffmpeg libpugixml-dev
  golang-github-rwcarlsen-goexif-dev golang-golang-x-image-dev golang-1.19-src
  clang-14 clang-format-14 webkit2gtk-driver python3-onnx libvips-tools
  # the client galleries' phone page runs end to end in headless Chromium too
  chromium chromium-driver
  # the end-to-end tests answer the window's file dialogs with it
  xdotool
  # the end-to-end tests read the QR codes of the window's screenshots with it
  zbar-tools
  # the booth's imported-font tests read DejaVu Sans; the user font library's tests and benchmarks also read
  # CFF faces, a variable face with a weight axis and more TrueType families
  fonts-dejavu-core fonts-urw-base35 fonts-inter-variable fonts-liberation2
  # texts draw the signs their face lacks (hearts, stars, arrows) from DejaVu Sans and Noto Sans Symbols
  fonts-noto-core
  # the window tests run in a time zone east of UTC too
  tzdata
  # the people test writes face rows with the SQLite shell; the fake Drive server makes its certificate
  sqlite3 openssl
  # the web server bench holds the local network server against nginx serving the same bytes
  nginx-light
)

as_root() {
  if [ "$(id -u)" -eq 0 ]; then "$@"; else sudo "$@"; fi
}

# The machine's own Node.js usually brings npm; Debian's is the fallback.
if ! command -v npm >/dev/null 2>&1; then packages+=(npm); fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ "${#missing[@]}" -gt 0 ]; then
  export DEBIAN_FRONTEND=noninteractive
  as_root apt-get update -q
  as_root apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

# ONNX Runtime: the shared library inside the npm package, unpacked without
# running any of the package's install scripts.
ort_version=1.20.1
ort_dir="$here/.deps/onnxruntime"
if [ ! -f "$ort_dir/libonnxruntime.so.1" ]; then
  tmp="$(mktemp -d)"
  (cd "$tmp" && npm pack --silent "onnxruntime-node@${ort_version}" >/dev/null)
  tar -xzf "$tmp/onnxruntime-node-${ort_version}.tgz" -C "$tmp" \
    "package/bin/napi-v3/linux/x64/libonnxruntime.so.1" \
    "package/bin/napi-v3/linux/x64/libonnxruntime.so.${ort_version}"
  mkdir -p "$ort_dir"
  cp "$tmp/package/bin/napi-v3/linux/x64/libonnxruntime.so.${ort_version}" "$ort_dir/libonnxruntime.so.1"
  rm -rf "$tmp"
fi

# The front end's build tools and fonts, exactly as the lockfile pins them
# (npm's cache serves them again without the network).
if [ ! -f "$here/web/node_modules/.package-lock.json" ] ||
   ! cmp -s "$here/web/package-lock.json" "$here/web/node_modules/.bfx-lock"; then
  (cd "$here/web" && npm ci --no-audit --no-fund --prefer-offline)
  cp "$here/web/package-lock.json" "$here/web/node_modules/.bfx-lock"
fi
