/*
 * Turns a photo's name parts into a file name for its rendered copy. A template is split by
 * `parse` into literal text and tokens, `file_name` joins these with the values in `NameParts`,
 * and `sanitize` runs on the joined result, so slashes in a project name or literal text are
 * handled alike. `template_problem` uses the same `parse` to give the user a message, while
 * `file_name` reports nothing and falls back to the photo's stem. No state is kept between calls.
 */
#include "core/export/naming.hpp"

#include <fmt/format.h>

#include "core/i18n.hpp"
#include "core/util/controls.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::exports::naming {

using i18n::tr;
using json::Json;

namespace {

constexpr std::string_view kTokens[] = {"original", "seq", "date", "time", "project"};

bool forbidden(char32_t c) { return util::refused_in_file_name(c); }

std::string utf8(std::u32string_view text) {
  std::string out;
  for (char32_t c : text) util::append_utf8(out, c);
  return out;
}

// Dots count as trimmable so that a name neither starts hidden nor ends in a dot before the
// extension is added.
bool trims(char32_t c) { return c == U'.' || util::is_white_space(c); }

}  // namespace

Json FileNaming::to_json() const { return json_table().write(*this); }

std::expected<FileNaming, std::string> FileNaming::from_json(const Json& value) { return json_table().read(value); }

std::expected<std::vector<Part>, std::string> parse(std::string_view text) {
  std::vector<Part> parts;
  std::size_t pos = 0;
  while (pos < text.size()) {
    const std::size_t brace = text.find_first_of("{}", pos);
    if (brace == std::string_view::npos) {
      parts.push_back({false, std::string(text.substr(pos))});
      break;
    }
    if (brace > pos) parts.push_back({false, std::string(text.substr(pos, brace - pos))});
    // `brace` is the first brace of either kind after the last token, so a closing one here was
    // never opened. There is no escape for a literal brace.
    if (text[brace] == '}') {
      return std::unexpected(
          tr("A \u201c}\u201d has no matching \u201c{\u201d.", "Ada \u201c}\u201d tanpa pasangan \u201c{\u201d."));
    }
    const std::size_t close = text.find('}', brace + 1);
    if (close == std::string_view::npos) {
      return std::unexpected(tr("A \u201c{\u201d is not closed with \u201c}\u201d.",
                                "Ada \u201c{\u201d yang tidak ditutup dengan \u201c}\u201d."));
    }
    // An inner opening brace becomes part of the name: "{a{seq}" gives "a{seq", which is refused
    // as unknown.
    const std::string_view name = text.substr(brace + 1, close - brace - 1);
    bool known = false;
    for (auto t : kTokens) known = known || t == name;
    if (!known) {
      return std::unexpected(fmt::format(
          fmt::runtime(tr(
              "Unknown name part \u201c{{{}}}\u201d. Use {{original}}, {{seq}}, {{date}}, {{time}} or {{project}}.",
              "Bagian nama \u201c{{{}}}\u201d tidak dikenal. Gunakan {{original}}, {{seq}}, {{date}}, {{time}}, atau "
              "{{project}}.")),
          name));
    }
    parts.push_back({true, std::string(name)});
    pos = close + 1;
  }
  return parts;
}

std::optional<std::string> template_problem(std::string_view text) {
  if (util::trim_white_space(text).empty()) return tr("Enter a file name template.", "Masukkan templat nama file.");
  if (util::scalar_count(text) > 120) {
    return fmt::format(fmt::runtime(tr("Use at most {} characters.", "Gunakan paling banyak {} karakter.")), 120);
  }
  if (auto parsed = parse(text); !parsed) return parsed.error();
  return std::nullopt;
}

std::string sanitize(std::string_view text) {
  std::u32string s = util::to_scalars(text);
  // Replacing comes before trimming, and "-" is not trimmed: "/a. " becomes "-a".
  for (char32_t& c : s) {
    if (forbidden(c)) c = U'-';
  }
  std::size_t begin = 0, end = s.size();
  while (begin < end && trims(s[begin])) ++begin;
  while (end > begin && trims(s[end - 1])) --end;
  // The limit counts scalars, so no character is split. The cut can expose a space or dot that was
  // inside the text, hence the second trim at the end.
  std::u32string cut = s.substr(begin, std::min<std::size_t>(end - begin, 180));
  while (!cut.empty() && trims(cut.back())) cut.pop_back();
  return utf8(cut);
}

std::string stem_of(std::string_view name) {
  const std::size_t dot = name.rfind('.');
  // ".hidden" stays whole, and "a.b.jpg" gives "a.b".
  if (dot == std::string_view::npos || dot == 0) return std::string(name);
  return std::string(name.substr(0, dot));
}

std::string file_name(const FileNaming& naming, const NameParts& parts, std::string_view extension) {
  const std::string stem = stem_of(parts.photo_file_name);
  std::string name = stem;
  if (naming.mode == NamingMode::Template && !util::trim_white_space(naming.template_text).empty()) {
    if (auto parsed = parse(naming.template_text)) {
      // The width follows the total, so all numbers of one export sort as text: with 1200 photos
      // number 7 becomes "0007", with 20 it becomes "007".
      const std::size_t digits =
          std::max<std::size_t>(3, std::to_string(std::max<std::uint64_t>(parts.seq_total, 1)).size());
      name.clear();
      for (const Part& p : *parsed) {
        if (!p.token) {
          name += p.text;
        } else if (p.text == "seq") {
          std::string n = std::to_string(parts.seq_number);
          if (n.size() < digits) n.insert(0, digits - n.size(), '0');
          name += n;
        } else if (p.text == "date") {
          name += parts.date_text;
        } else if (p.text == "time") {
          name += parts.time_text;
        } else if (p.text == "project") {
          name += parts.project_name;
        } else {
          // Only "original" is left here, since `parse` lets no other name through. A token added
          // to `kTokens` needs its own branch above, or it prints the stem.
          name += stem;
        }
      }
    }
  }
  std::string base = sanitize(name);
  // A template can come out empty, for example "{date}" when the date text is empty.
  if (base.empty()) base = sanitize(stem);
  if (base.empty()) base = "photo";
  return base + "." + std::string(extension);
}

}  // namespace bfx_core::exports::naming
