// What a "bfx" media request may ask for: the path grammar, the Target a
// path turns into, and the query readers. Pure functions: no I/O, any thread.
// Nothing is percent-decoded; every test is made on the bytes of the URI.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "core/booth/library.hpp"
#include "core/booth/user_fonts/user_fonts.hpp"

namespace brimcott_framesift_lib::protocol {

// Kind words "thumb" and "preview".
struct Picture {
  std::string project;
  std::int64_t photo = 0;
  bool preview = false;
};
struct Full {
  std::int64_t photo = 0;
};
struct LiveDevelop {
  std::string project;
  std::int64_t photo = 0;
};
struct BoothPhoto {
  std::string event;
  std::string name;
};
struct TemplateImage {
  std::string template_id;  // the UUID without its "custom-" prefix
  std::string name;
};
struct PostImage {
  std::string post;
  std::string name;
};
struct DesignImage {
  std::string design;
  std::string name;
};
struct Mask {
  std::string project;
  std::int64_t photo = 0;
};
struct Edge {
  std::string project;
  std::int64_t photo = 0;
};
struct Adjusted {
  std::string project;
  std::int64_t photo = 0;
};
struct Font {
  std::string name;
};
struct Face {
  std::int64_t face = 0;
};
struct Live {};
struct Video {
  std::string project;
  std::int64_t photo = 0;
};
struct Scrub {
  std::string project;
  std::int64_t photo = 0;
};
struct VideoLut {
  std::int64_t photo = 0;
};
struct Waveform {
  std::string project;
  std::int64_t photo = 0;
};

using Target = std::variant<Picture, Full, LiveDevelop, BoothPhoto, TemplateImage, PostImage, DesignImage, Mask, Edge,
                            Adjusted, Font, Face, Live, Video, Scrub, VideoLut, Waveform>;

// The Target of a URI path; none when the path is refused.
std::optional<Target> parse(std::string_view path);
// The raw value of the first parameter named `key`; pieces without "=" are skipped.
std::optional<std::string> query_value(std::string_view query, std::string_view key);

// Segment forms.
bool is_record_id(std::string_view segment);
std::optional<std::int64_t> signed_id(std::string_view segment);
std::optional<std::uint64_t> counter(std::string_view segment);
// 1 to 48 letters, digits or "-", then ".jpg".
bool booth_name(std::string_view name);
// 24 lower-case hexadecimal digits, ".", then "png" or "jpg": the template
// library's own rule, so the route serves exactly the names it stores.
using bfx_core::booth::tpl::is_image_name;
// The user font library's own rule, so the route serves exactly its copies.
using bfx_core::booth::user_fonts::is_font_file_name;
// The UUID of "custom-" + a canonical lower-case hyphenated UUID.
using bfx_core::booth::tpl::custom_uuid;

// The path and query of a URI ("bfx://localhost/thumb/P/1?s=r1.a"); a URI
// without a path gives "/".
struct UriParts {
  std::string path;
  std::string query;
};
UriParts split_uri(std::string_view uri);

}  // namespace brimcott_framesift_lib::protocol
