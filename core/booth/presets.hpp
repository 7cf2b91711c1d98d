// The built-in templates and the blank starting design of a new template,
// made in code. Their arithmetic is in 32-bit floats in the order written
// below, so the stored numbers (and the JSON text) are the same everywhere.
#pragma once

#include <array>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "core/booth/template.hpp"

namespace bfx_core::booth::tpl {

enum class TemplateSize : std::uint8_t { Portrait4x6, Landscape4x6, Strip2x6, Portrait5x7, Landscape5x7 };
inline constexpr std::array<std::string_view, 5> kTemplateSizeNames = {"portrait4x6", "landscape4x6", "strip2x6",
                                                                       "portrait5x7", "landscape5x7"};
inline std::span<const std::string_view> json_words(TemplateSize) { return kTemplateSizeNames; }
constexpr std::string_view json_words_name(TemplateSize) { return "TemplateSize"; }

// strip-3, strip-4, 4r-single, 4r-3up, 4r-grid; fresh records on each call.
std::vector<Template> presets();
// One photo place above a footer with the event's name and date.
Template blank(std::string id, std::string name, TemplateSize size);

}  // namespace bfx_core::booth::tpl
