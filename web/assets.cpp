/*
 * Finds a built-in file by its exact path and hands out its plain text from one map shared by all
 * threads, keyed by the asset's address, so a copied Asset is decompressed again as an entry of
 * its own.
 */
#include "web/assets.hpp"

#include <brotli/decode.h>

#include <map>
#include <mutex>
#include <string>

namespace bfx_web {

std::string_view Asset::text() const {
  static std::mutex mutex;
  static std::map<const Asset*, std::string> plain;  // node-based: the strings never move
  std::lock_guard lock(mutex);
  auto it = plain.find(this);
  if (it != plain.end()) return it->second;
  std::string out(size, '\0');
  std::size_t written = size;
  const auto result = BrotliDecoderDecompress(compressed.size(), compressed.data(), &written,
                                              reinterpret_cast<std::uint8_t*>(out.data()));
  // A failure is kept too, as an empty string, so it is not tried again.
  if (result != BROTLI_DECODER_RESULT_SUCCESS || written != size) out.clear();
  return plain.emplace(this, std::move(out)).first->second;
}

const Asset* find_asset(std::string_view path) {
  if (path.empty() || path == "/") path = "/index.html";
  for (const auto& asset : assets()) {
    if (asset.path == path) return &asset;
  }
  return nullptr;
}

}  // namespace bfx_web
