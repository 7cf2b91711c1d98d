// The characters a post's texts would lose: those the face the compositor
// draws a text in has no glyph for (a heart or an emoji in most families),
// said before the export rather than dropped from the file without a word.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/posts/post.hpp"

namespace bfx_core::posts {

struct LostCharacters {
  std::uint32_t page = 0;  // the page's index in the post
  std::string layer;       // the text layer's id
  std::string text;
  std::string characters;  // each lost character once, in the order the text has them
  friend bool operator==(const LostCharacters&, const LostCharacters&) = default;
  static constexpr auto json_table();
};

constexpr auto LostCharacters::json_table() {
  using L = LostCharacters;
  return json::table<L>("LostCharacters", json::field("page", &L::page), json::field("layer", &L::layer),
                        json::field("text", &L::text), json::field("characters", &L::characters));
}

// Per shown text of every page, in page and layer order, what its face
// lacks; texts that lose nothing are left out.
std::vector<LostCharacters> lost_characters(const Post& post);

}  // namespace bfx_core::posts
