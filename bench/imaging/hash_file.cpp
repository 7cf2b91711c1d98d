// Prints the content hash of each file named, like b3sum --no-names, so the
// two can be timed as whole processes on the same file.
#include <cstdio>

#include "core/hashing/hashing.hpp"

int main(int argc, char** argv) {
  int status = 0;
  for (int i = 1; i < argc; ++i) {
    auto digest = bfx_core::hashing::content_hash(argv[i]);
    if (digest) {
      std::printf("%s\n", digest->c_str());
    } else {
      std::fprintf(stderr, "%s\n", digest.error().to_string().c_str());
      status = 1;
    }
  }
  return status;
}
