# shellcheck shell=bash
# Sourced by the build scripts: the compiler cache settings this tree needs,
# whatever the user's own ccache configuration says.
#
# Almost every compile uses the shared precompiled header (cmake/BfxCommon.cmake),
# which ccache caches only with these sloppiness flags: it cannot see the
# macros or time stamps inside the .gch, and the header is newer than the
# files it was made from. The tree uses no __DATE__ or __TIME__.
# CMake passes the header with -include, which ccache follows in its direct
# mode without -fpch-preprocess.
export CCACHE_SLOPPINESS="${CCACHE_SLOPPINESS:-pch_defines,time_macros,include_file_mtime,include_file_ctime}"
# Paths under the source root are hashed relative to it, so a clone in another
# folder reuses the objects of a build of the same sources elsewhere. Builds
# without -g (the suite's and the program's) hash no working directory.
export CCACHE_BASEDIR="${CCACHE_BASEDIR:-$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)}"
