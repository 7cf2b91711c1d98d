// The front-end files built into the program, served from its own origin.
// Each is stored brotli-compressed and decompressed once, when first read.
#pragma once

#include <cstddef>
#include <cstdint>
#include <span>
#include <string_view>

namespace bfx_web {

struct Asset {
  std::string_view path;  // "/index.html", "/assets/index-HASH.js", ...
  std::string_view mime;
  std::span<const std::uint8_t> compressed;  // brotli
  std::size_t size = 0;                      // of the plain file

  // The plain file, kept for the life of the program; empty if the stored
  // bytes do not decompress to `size` bytes (a broken build).
  std::string_view text() const;
};

std::span<const Asset> assets();
// The file at the path ("/" and "" name "/index.html"); none for any other.
const Asset* find_asset(std::string_view path);

}  // namespace bfx_web
