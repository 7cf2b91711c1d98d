// Decodes a JPEG file within an edge (decode_jpeg_scaled) and prints the
// size, so that it can be timed as a whole process against djpeg -scale.
// Usage: bfx_decode_file FILE EDGE
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <vector>

#include "core/imaging/decode.hpp"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: %s FILE EDGE\n", argv[0]);
    return 2;
  }
  std::ifstream in(argv[1], std::ios::binary);
  const std::vector<std::uint8_t> bytes{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  auto decoded = bfx_core::imaging::decode::decode_jpeg_scaled(bytes, static_cast<std::uint32_t>(std::atoi(argv[2])));
  if (!decoded) {
    std::fprintf(stderr, "%s\n", decoded.error().to_string().c_str());
    return 1;
  }
  std::printf("%ux%u\n", decoded->picture.width, decoded->picture.height);
  return 0;
}
