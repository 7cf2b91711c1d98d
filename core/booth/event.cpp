#include "core/booth/event.hpp"

#include "core/util/unicode.hpp"

namespace bfx_core::booth {

json::Json place_json(const DrivePlace& place) {
  if (const auto* picked = std::get_if<PickedPlace>(&place)) {
    return json::Json{{"kind", "picked"},
                      {"id", picked->id},
                      {"name", picked->name},
                      {"link", picked->link},
                      {"eventFolder", picked->event_folder}};
  }
  return json::Json{{"kind", "default"}};
}

std::string folder_safe(std::string_view text) {
  std::string replaced;
  for (char32_t cp : util::to_scalars(text)) {
    const bool control = cp < 0x20 || (cp >= 0x7f && cp <= 0x9f);
    const bool reserved = cp == '/' || cp == '\\' || cp == ':' || cp == '*' || cp == '?' || cp == '"' || cp == '<' ||
                          cp == '>' || cp == '|';
    if (control || reserved) {
      replaced.push_back('-');
    } else {
      util::append_utf8(replaced, cp);
    }
  }
  std::string_view rest = util::trim_white_space(replaced);
  while (!rest.empty() && rest.front() == '.') rest.remove_prefix(1);
  while (!rest.empty() && rest.back() == '.') rest.remove_suffix(1);
  rest = util::trim_white_space(rest);
  return rest.empty() ? std::string("Event") : std::string(rest);
}

}  // namespace bfx_core::booth
