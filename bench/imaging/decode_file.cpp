// Decodes an image file for display within an edge and prints the size, so
// that it can be timed as a whole process against djpeg -scale.
// Usage: bfx_decode_file FILE EDGE
#include <cstdio>
#include <cstdlib>

#include "core/imaging/decode.hpp"
#include "formats/kinds.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILE EDGE\n", argv[0]);
    return 2;
  }
  const auto kind = bfx_formats::kind_of_path(argv[1]);
  if (!kind) {
    std::fprintf(stderr, "not an image file name: %s\n", argv[1]);
    return 2;
  }
  const auto edge = static_cast<std::uint32_t>(std::strtoul(argv[2], nullptr, 10));
  auto decoded = bfx_core::imaging::decode::decode_for_display(argv[1], *kind, {}, edge);
  if (!decoded) {
    std::fprintf(stderr, "%s\n", decoded.error().to_string().c_str());
    return 1;
  }
  std::printf("%ux%u\n", decoded->picture.width, decoded->picture.height);
  return 0;
}
