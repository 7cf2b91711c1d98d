/*
 * Walks the pages and layers of a post in order and reports, for each shown text, the characters
 * its font face cannot draw. lost_characters picks the text layers and lost_in tests one text
 * against the face chosen from its font, weight and slant.
 */
#include "core/posts/page/lost.hpp"

#include <variant>

#include "core/booth/fonts/fonts.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::posts {

namespace {

// Characters that draw nothing of their own: spaces and line breaks, the
// joiners and the variation selectors that only steer their neighbours.
bool draws_nothing(char32_t c) {
  return c < 0x20 || util::is_white_space(c) || c == 0x200C || c == 0x200D || (c >= 0xFE00 && c <= 0xFE0F);
}

std::string lost_in(const booth::tpl::TextItem& item) {
  const booth::fonts::Shaper shaper(booth::fonts::choose(item.font, item.weight, item.italic));
  std::u32string lost;
  for (const char32_t c : util::to_scalars(item.text)) {
    // The search keeps one copy of each lost character, at its first position.
    if (draws_nothing(c) || lost.find(c) != std::u32string::npos) continue;
    if (!booth::fonts::drawable(shaper, c)) lost.push_back(c);
  }
  std::string out;
  for (const char32_t c : lost) util::append_utf8(out, c);
  return out;
}

}  // namespace

std::vector<LostCharacters> lost_characters(const Post& post) {
  std::vector<LostCharacters> out;
  for (std::size_t p = 0; p < post.pages.size(); ++p) {
    for (const booth::tpl::Layer& layer : post.pages[p].layers) {
      const auto* item = std::get_if<booth::tpl::TextItem>(&layer.element);
      // Written as a negation so that a NaN opacity also counts as not shown.
      if (!item || layer.hidden || !(layer.opacity > 0)) continue;
      std::string lost = lost_in(*item);
      if (!lost.empty()) out.push_back({static_cast<std::uint32_t>(p), layer.id, item->text, std::move(lost)});
    }
  }
  return out;
}

}  // namespace bfx_core::posts
