// The front-end files built into the program, served from its own origin.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace bfx_web {

struct Asset {
  std::string_view path;  // "/index.html", "/assets/bridge.js", ...
  std::string_view mime;
  std::span<const std::uint8_t> bytes;

  std::string_view text() const { return {reinterpret_cast<const char*>(bytes.data()), bytes.size()}; }
};

std::span<const Asset> assets();
// The file at the path ("/" and "" name "/index.html"); none for any other.
const Asset* find_asset(std::string_view path);

}  // namespace bfx_web
