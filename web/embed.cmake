# Writes OUTPUT: a C++ table of the files under ROOT (FILES, relative paths).
set(arrays "")
set(rows "")
set(index 0)
foreach(rel ${FILES})
  file(READ "${ROOT}/${rel}" hex HEX)
  string(REGEX REPLACE "([0-9a-f][0-9a-f])" "0x\\1," bytes "${hex}")
  get_filename_component(ext "${rel}" LAST_EXT)
  if(ext STREQUAL ".html")
    set(mime "text/html; charset=utf-8")
  elseif(ext STREQUAL ".js")
    set(mime "text/javascript; charset=utf-8")
  elseif(ext STREQUAL ".css")
    set(mime "text/css; charset=utf-8")
  elseif(ext STREQUAL ".ttf")
    set(mime "font/ttf")
  elseif(ext STREQUAL ".woff2")
    set(mime "font/woff2")
  elseif(ext STREQUAL ".svg")
    set(mime "image/svg+xml")
  elseif(ext STREQUAL ".png")
    set(mime "image/png")
  else()
    set(mime "application/octet-stream")
  endif()
  string(APPEND arrays "constexpr std::uint8_t k${index}[] = {${bytes} 0};\n")
  string(APPEND rows "    {\"/${rel}\", \"${mime}\", std::span<const std::uint8_t>(k${index}, sizeof k${index} - 1)},\n")
  math(EXPR index "${index} + 1")
endforeach()
file(WRITE "${OUTPUT}.tmp" "// Generated from web/: the front-end files.
#include \"web/assets.hpp\"

namespace bfx_web {
namespace {
${arrays}
constexpr Asset kAssets[] = {
${rows}};
}  // namespace

std::span<const Asset> assets() { return kAssets; }

const Asset* find_asset(std::string_view path) {
  if (path.empty() || path == \"/\") path = \"/index.html\";
  for (const auto& asset : kAssets) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

}  // namespace bfx_web
")
file(RENAME "${OUTPUT}.tmp" "${OUTPUT}")
