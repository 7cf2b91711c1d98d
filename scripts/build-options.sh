# shellcheck shell=bash
# Sourced by the build scripts: the options of the program's build, in one
# place, so that the program a photographer builds with scripts/run-app.sh and
# the libraries and program the suite tests (scripts/run-tests.sh) are compiled
# alike and a warning or a fault of the one build is one of the other.
#
# One optimisation level for both, -O2: every figure in docs/performance.md was
# measured on it, the hot loops have vector paths of their own rather than
# relying on the compiler's (util::cpu()), and GCC 12's -O3 raises false flow
# warnings from libstdc++'s inlined string and std::expected code.
bfx_program_options=(
  -G Ninja
  -DCMAKE_BUILD_TYPE=Release
  "-DCMAKE_CXX_FLAGS_RELEASE=-O2 -DNDEBUG"
  "-DCMAKE_C_FLAGS_RELEASE=-O2 -DNDEBUG"
)
