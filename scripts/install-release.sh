#!/usr/bin/env bash
# The first installation of a release archive into the user's program folder,
# laid out as the program's own updates install it:
#
#   ~/.local/lib/app.brimcott.framesift/versions/<version>/   the release
#   ~/.local/lib/app.brimcott.framesift/current -> versions/<version>
#   ~/.local/bin/brimcott_framesift -> .../current/bin/brimcott_framesift
#   ~/.local/share/applications/app.brimcott.framesift.desktop
#
# usage: scripts/install-release.sh ARCHIVE VERSION
#   ARCHIVE  a tar archive (gzip, xz, zstd or none) of one version folder
#   VERSION  its semantic version, e.g. 0.6.9
set -euo pipefail

if [[ $# -ne 2 ]]; then
  echo "usage: $0 ARCHIVE VERSION" >&2
  exit 2
fi
archive="$1"
version="$2"
# Only a semantic version names a folder.
semver='^(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)\.(0|[1-9][0-9]*)(-[0-9A-Za-z.-]+)?(\+[0-9A-Za-z.-]+)?$'
if [[ ! "$version" =~ $semver ]]; then
  echo "$0: \"$version\" is not a semantic version" >&2
  exit 2
fi
if [[ ! -f "$archive" ]]; then
  echo "$0: \"$archive\" is not a file" >&2
  exit 2
fi

data_home="${XDG_DATA_HOME:-}"
[[ "$data_home" == /* ]] || data_home="$HOME/.local/share"
root="$HOME/.local/lib/app.brimcott.framesift"
versions="$root/versions"
mkdir -p "$versions"

# Extracted beside the others under a hidden name, so a failure never leaves
# a half version where the launcher looks. Owners and set-id bits are not
# taken from the archive; GNU tar refuses members with "..".
partial="$(mktemp -d "$versions/.$version.partial-XXXXXX")"
trap 'rm -rf "$partial"' EXIT
tar --no-same-owner --no-same-permissions --no-overwrite-dir -xf "$archive" -C "$partial"
if [[ ! -f "$partial/bin/brimcott_framesift" || ! -x "$partial/bin/brimcott_framesift" ]]; then
  echo "$0: the archive holds no program bin/brimcott_framesift" >&2
  exit 1
fi
sync -f "$partial"
if [[ -e "$versions/$version" ]]; then
  echo "$0: version $version is already installed in $versions" >&2
  exit 1
fi
mv -T "$partial" "$versions/$version"
trap - EXIT

# The new link renamed over the old one: one step for a reader.
link="$root/.current-$$"
ln -sfn "versions/$version" "$link"
mv -Tf "$link" "$root/current"

mkdir -p "$HOME/.local/bin" "$data_home/applications"
ln -sfn "$root/current/bin/brimcott_framesift" "$HOME/.local/bin/brimcott_framesift"
desktop="$data_home/applications/app.brimcott.framesift.desktop"
cat >"$desktop.partial" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Movra
Comment=Cull a whole shoot in one sitting.
Exec="$root/current/bin/brimcott_framesift"
Terminal=false
Categories=Graphics;Photography;
StartupWMClass=brimcott_framesift
DESKTOP
mv -f "$desktop.partial" "$desktop"
echo "Movra $version is installed in $root"
