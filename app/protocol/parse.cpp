/*
 * Turns the text of a media URI into a typed Target. split_uri first separates the path from the
 * query; parse then cuts the path at its slashes, picks the kind by the first segment and tests
 * the others. A segment that fails its test refuses the whole path, so a caller gets a complete
 * Target or none. The query plays no part in that choice: handlers read it later with query_value.
 */
#include "app/protocol/parse.hpp"

#include <charconv>
#include <climits>
#include <cstdint>
#include <span>
#include <vector>

namespace brimcott_framesift_lib::protocol {

namespace {

bool is_hex(char c) { return (c >= '0' && c <= '9') || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F'); }
bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_ascii_alnum(char c) { return is_digit(c) || (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }

// Gives one piece more than there are separators, empty ones included: "a//b" gives "a", "" and
// "b", and an empty text gives one empty piece. parse relies on this when it reads the first
// segment untested. The pieces are views into `text`, which must outlive them.
std::vector<std::string_view> split(std::string_view text, char sep) {
  std::vector<std::string_view> out;
  std::size_t start = 0;
  for (;;) {
    const auto at = text.find(sep, start);
    if (at == std::string_view::npos) {
      out.push_back(text.substr(start));
      return out;
    }
    out.push_back(text.substr(start, at - start));
    start = at + 1;
  }
}

}  // namespace

// Neither "/" nor "." is in the accepted alphabet, so a segment that passes cannot be ".." when a
// handler joins it to a folder path.
bool is_record_id(std::string_view s) {
  if (s.size() != 36) return false;
  for (char c : s) {
    if (!is_hex(c) && c != '-') return false;
  }
  return true;
}

std::optional<std::int64_t> signed_id(std::string_view s) {
  bool negative = false;
  if (!s.empty() && (s[0] == '+' || s[0] == '-')) {
    negative = s[0] == '-';
    s.remove_prefix(1);
  }
  // Reached with an empty text or a sign alone.
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
  }
  // Magnitudes up to 2^63 are read unsigned so that the lowest value fits.
  std::uint64_t magnitude = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), magnitude);
  // All characters are digits by now, so what is left to fail is a number above 2^64 - 1.
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  constexpr std::uint64_t kMax = 9223372036854775807ull;
  if (negative) {
    if (magnitude > kMax + 1) return std::nullopt;
    // 2^63 has no positive int64 form, so it cannot be cast and then negated:
    // "-9223372036854775808" is answered directly, while "-5" takes the cast.
    return magnitude == kMax + 1 ? INT64_MIN : -static_cast<std::int64_t>(magnitude);
  }
  if (magnitude > kMax) return std::nullopt;
  return static_cast<std::int64_t>(magnitude);
}

// Unlike signed_id this refuses "-" and reaches up to 2^64 - 1. byte_range reads its offsets with
// it too, so a change here also changes which Range headers are accepted.
std::optional<std::uint64_t> counter(std::string_view s) {
  if (!s.empty() && s[0] == '+') s.remove_prefix(1);
  if (s.empty()) return std::nullopt;
  for (char c : s) {
    if (!is_digit(c)) return std::nullopt;
  }
  std::uint64_t value = 0;
  auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), value);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return value;
}

bool booth_name(std::string_view name) {
  // 5 and 52 include the four characters of ".jpg", which leaves a stem of 1 to 48.
  if (name.size() < 5 || name.size() > 52 || !name.ends_with(".jpg")) return false;
  for (char c : name.substr(0, name.size() - 4)) {
    if (!is_ascii_alnum(c) && c != '-') return false;
  }
  return true;
}

// "/preview/<id>/12" becomes a Picture with photo 12 and preview set. Leading slashes are dropped,
// but a trailing one counts as an empty segment: "/full/7/" has two segments after the kind and is
// refused.
std::optional<Target> parse(std::string_view path) {
  while (!path.empty() && path.front() == '/') path.remove_prefix(1);
  const auto segments = split(path, '/');
  const std::string_view kind = segments[0];
  const auto rest = std::span(segments).subspan(1);

  // project + photo, the shape of most kinds.
  auto project_photo = [&]() -> std::optional<std::pair<std::string, std::int64_t>> {
    if (rest.size() != 2 || !is_record_id(rest[0])) return std::nullopt;
    auto photo = signed_id(rest[1]);
    if (!photo) return std::nullopt;
    return std::pair{std::string(rest[0]), *photo};
  };
  auto one_id = [&]() -> std::optional<std::int64_t> {
    if (rest.size() != 1) return std::nullopt;
    return signed_id(rest[0]);
  };
  auto record_and = [&](bool (*name_test)(std::string_view)) -> std::optional<std::pair<std::string, std::string>> {
    if (rest.size() != 2 || !is_record_id(rest[0]) || !name_test(rest[1])) return std::nullopt;
    return std::pair{std::string(rest[0]), std::string(rest[1])};
  };

  if (kind == "thumb" || kind == "preview") {
    if (auto pp = project_photo()) return Picture{pp->first, pp->second, kind == "preview"};
  } else if (kind == "full") {
    if (auto id = one_id()) return Full{*id};
  } else if (kind == "develop") {
    if (auto pp = project_photo()) return LiveDevelop{pp->first, pp->second};
  } else if (kind == "adjusted") {
    if (auto pp = project_photo()) return Adjusted{pp->first, pp->second};
  } else if (kind == "mask") {
    if (auto pp = project_photo()) return Mask{pp->first, pp->second};
  } else if (kind == "edge") {
    if (auto pp = project_photo()) return Edge{pp->first, pp->second};
  } else if (kind == "video") {
    if (auto pp = project_photo()) return Video{pp->first, pp->second};
  } else if (kind == "scrub") {
    if (auto pp = project_photo()) return Scrub{pp->first, pp->second};
  } else if (kind == "waveform") {
    if (auto pp = project_photo()) return Waveform{pp->first, pp->second};
  } else if (kind == "face") {
    if (auto id = one_id()) return Face{*id};
  } else if (kind == "video-lut") {
    if (auto id = one_id()) return VideoLut{*id};
  } else if (kind == "live") {
    // The number must be well formed but is then dropped: Live has no field for it.
    if (rest.size() == 1 && counter(rest[0])) return Live{};
  } else if (kind == "font") {
    if (rest.size() == 1 && is_font_file_name(rest[0])) return Font{std::string(rest[0])};
  } else if (kind == "booth") {
    if (auto rn = record_and(booth_name)) return BoothPhoto{rn->first, rn->second};
  } else if (kind == "template") {
    // The address carries the bare UUID, while custom_uuid tests the prefixed form, so the prefix
    // is put back for the test alone.
    if (rest.size() == 2 && custom_uuid("custom-" + std::string(rest[0])) && is_image_name(rest[1])) {
      return TemplateImage{std::string(rest[0]), std::string(rest[1])};
    }
  } else if (kind == "post") {
    if (auto rn = record_and(is_image_name)) return PostImage{rn->first, rn->second};
  } else if (kind == "post-design") {
    if (auto rn = record_and(is_image_name)) return DesignImage{rn->first, rn->second};
  }
  return std::nullopt;
}

// The value runs from the first "=" to the end of the piece: "s=a=b" gives "a=b". "s=" gives an
// empty string, which is not the same as none.
std::optional<std::string> query_value(std::string_view query, std::string_view key) {
  for (const auto piece : split(query, '&')) {
    const auto eq = piece.find('=');
    if (eq == std::string_view::npos) continue;
    if (piece.substr(0, eq) == key) return std::string(piece.substr(eq + 1));
  }
  return std::nullopt;
}

// The order of the cuts matters: the fragment goes first so that a "?" inside it starts no query,
// and the query goes before the scheme is looked for so that a "://" in a value is not taken for
// one. Text without "://" is taken as a path from its start.
UriParts split_uri(std::string_view uri) {
  // The fragment never reaches a scheme handler.
  if (const auto hash = uri.find('#'); hash != std::string_view::npos) uri = uri.substr(0, hash);
  std::string_view query;
  if (const auto q = uri.find('?'); q != std::string_view::npos) {
    query = uri.substr(q + 1);
    uri = uri.substr(0, q);
  }
  std::string_view path = uri;
  if (const auto scheme = uri.find("://"); scheme != std::string_view::npos) {
    const auto after = uri.substr(scheme + 3);
    const auto slash = after.find('/');
    path = slash == std::string_view::npos ? std::string_view{} : after.substr(slash);
  }
  return UriParts{path.empty() ? std::string("/") : std::string(path), std::string(query)};
}

}  // namespace brimcott_framesift_lib::protocol
