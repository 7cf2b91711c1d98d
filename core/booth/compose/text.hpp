// Text layout: the text of one text element shaped with its font and laid
// out in its box (alignment, shrinking to fit, tracking, justification,
// curved lines, highlight boxes) as glyph outlines in canvas pixels.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/booth/compose/compositor.hpp"
#include "core/booth/compose/geometry.hpp"
#include "core/booth/template.hpp"

namespace bfx_core::booth::compose::text {

struct TextLayout {
  std::optional<Path> glyphs;
  std::optional<Path> highlight;
};

TextLayout lay_out(std::string_view text, const tpl::TextItem& item, float x, float y, float w, float h, float size);

// One run of glyphs sharing a cluster value: glyphs [glyph_from, glyph_to)
// render bytes [byte_from, byte_to) of the line.
struct Cluster {
  std::size_t glyph_from = 0, glyph_to = 0;
  std::size_t byte_from = 0, byte_to = 0;
  friend bool operator==(const Cluster&, const Cluster&) = default;
};
std::vector<Cluster> clusters_of(const std::vector<std::uint32_t>& glyph_clusters, std::size_t text_length);

// How many clusters a line of the item's font shapes into, with the
// features layout gives it (ligatures off when tracked or curved).
std::size_t cluster_count(const tpl::TextItem& item, std::string_view line);

// Full Unicode upper-casing (ß becomes SS), root locale.
std::string upper(std::string_view text);

}  // namespace bfx_core::booth::compose::text

namespace bfx_core::booth::compose {

// The text branch of layer preparation: substitution, upper-casing, layout,
// colours and the pre-blurred text shadow.
Painting text_painting(const tpl::TextItem& item, const Placement& placement, std::uint32_t dpi,
                       const EventTexts& texts, std::uint32_t width, std::uint32_t height);

}  // namespace bfx_core::booth::compose
