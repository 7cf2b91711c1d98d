/*
 * Answers questions about a finished template by walking its layers and testing which kind of
 * element each one holds. The methods are const and keep no state between calls.
 */
#include <unordered_set>

#include "core/booth/template.hpp"
#include "core/util/overloaded.hpp"

namespace bfx_core::booth::tpl {

// The background's path comes first, then the layers' paths from bottom to top. Hidden layers
// count and repeated paths stay repeated. The views point into the template, so it must outlive
// them unchanged.
std::vector<std::string_view> Template::image_paths() const {
  std::vector<std::string_view> out;
  if (const auto* image = std::get_if<ImageBackground>(&background)) out.push_back(image->path);
  for (const auto& layer : layers) {
    std::visit(util::overloaded{[](const PhotoSlot&) {}, [](const Shape&) {}, [](const TextItem&) {},
                                [&](const ImageItem& image) { out.push_back(image.path); },
                                [&](const LogoItem& logo) {
                                  if (logo.image) out.push_back(*logo.image);
                                },
                                [&](const FrameItem& frame) { out.push_back(frame.path); }},
               layer.element);
  }
  return out;
}

std::vector<std::int64_t> Template::library_photo_ids(bool shown_only) const {
  std::vector<std::int64_t> out;
  std::unordered_set<std::int64_t> listed;
  const auto list = [&](std::int64_t id) {
    // Keeps the first appearance of each id, so the result follows layer order without duplicates.
    if (listed.insert(id).second) out.push_back(id);
  };
  for (const auto& layer : layers) {
    const auto* slot = std::get_if<PhotoSlot>(&layer.element);
    if (!slot || !slot->photo) continue;
    // Written as a negated comparison so that a NaN opacity also counts as not shown.
    if (shown_only && (layer.hidden || !(layer.opacity > 0))) continue;
    list(slot->photo->id);
  }
  // The backdrop shows under every layer, whatever is hidden.
  if (backdrop) list(backdrop->photo.id);
  return out;
}

// True for a cutout slot when a slot without a cutout lies somewhere below it, in the same
// non-empty group and with an equal photo. An index past the end gives false.
bool Template::is_pair_front(std::size_t index) const {
  if (index >= layers.size()) return false;
  const Layer& front = layers[index];
  const auto* slot = std::get_if<PhotoSlot>(&front.element);
  if (!slot || !slot->cutout || !front.group || front.group->empty()) return false;
  for (std::size_t i = 0; i < index; ++i) {
    const auto* back = std::get_if<PhotoSlot>(&layers[i].element);
    if (!back || back->cutout || layers[i].group != front.group) continue;
    if (back->photo == slot->photo) return true;
  }
  return false;
}

}  // namespace bfx_core::booth::tpl
