// The post model: a piece for a social platform made from a project's
// photos. A carousel of pages, a panorama cut into side-by-side slides or a
// puzzle cut into tiles, at a platform's pixel size. Pages are booth template
// records whose photo places show the project's photos.
//
// This header holds the records with their JSON forms (shared by the posts
// commands, the catalog columns and post rendering), the checks a post must
// pass before it is stored, the blank first page of a new post and the
// cutting of a canvas into its posting pieces. All of it is pure.
#pragma once

#include <cstdint>
#include <expected>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "core/booth/template.hpp"
#include "core/booth/validate.hpp"
#include "core/error.hpp"
#include "core/json.hpp"
#include "core/posts/reading.hpp"

namespace bfx_core::posts {

using booth::tpl::Template;

struct PostFormat {
  std::string id;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const PostFormat&, const PostFormat&) = default;
  static std::expected<PostFormat, std::string> from_json(const json::Json& value);
  static constexpr auto json_table();
};
// Every member required; a catalog column may also hold the array form.
constexpr auto PostFormat::json_table() {
  using F = PostFormat;
  using json::required;
  return json::table<F>("PostFormat", required("id", &F::id), required("width", &F::width),
                        required("height", &F::height));
}

enum class KindTag : std::uint8_t { Pages, Panorama, Puzzle };
inline constexpr std::array<std::string_view, 3> kKindTagNames = {"pages", "panorama", "puzzle"};

struct PostKind {
  KindTag tag = KindTag::Pages;
  std::uint8_t slides = 0;  // panorama only
  std::uint8_t cols = 0;    // puzzle only
  std::uint8_t rows = 0;    // puzzle only
  friend bool operator==(const PostKind&, const PostKind&) = default;
  static std::expected<PostKind, std::string> from_json(const json::Json& value);
  // One object: "kind", then the counts that kind has.
  static constexpr auto json_table();
  static constexpr std::string_view ts_name = "PostKind";
  static constexpr bool ts_defines = true;
  template <class D>
  static std::string ts_define(D&) {
    return json::ts_states(json_table(), kKindTagNames);
  }

  static PostKind pages() { return {}; }
  static PostKind panorama(std::uint8_t slides) { return {KindTag::Panorama, slides, 0, 0}; }
  static PostKind puzzle(std::uint8_t cols, std::uint8_t rows) { return {KindTag::Puzzle, 0, cols, rows}; }
  // The grid the canvas is cut into: columns and rows (1 × 1 for a carousel).
  std::uint32_t columns() const;
  std::uint32_t grid_rows() const;
};

// A kind word; an unknown one is refused naming the words there are.
struct KindWord : json::Words<KindTag, kKindTagNames> {
  template <class C>
  static void read_at(C& c, KindTag& out);
};

// The counts of other kinds are neither written nor read.
constexpr auto PostKind::json_table() {
  using K = PostKind;
  using json::required;
  const auto panorama = [](const K& k) { return k.tag == KindTag::Panorama; };
  const auto puzzle = [](const K& k) { return k.tag == KindTag::Puzzle; };
  return json::table<K>(
             "PostKind", required<KindWord>("kind", &K::tag), required("slides", &K::slides).written_when(panorama),
             required("cols", &K::cols).written_when(puzzle), required("rows", &K::rows).written_when(puzzle))
      .object_only();
}

struct Post {
  std::int64_t id = 0;
  std::string uuid;
  std::int64_t project_id = 0;
  std::string name;
  PostFormat format;
  PostKind kind;
  std::vector<Template> pages;
  std::vector<json::Json> layouts;  // null for none
  std::vector<std::int64_t> photo_ids;
  std::optional<std::int64_t> feed_order;
  std::int64_t created_at = 0;
  std::int64_t updated_at = 0;
  friend bool operator==(const Post&, const Post&) = default;
  static std::expected<Post, std::string> from_json(const json::Json& value);
  json::Json to_json() const;
  static constexpr std::string_view ts_name = "PostDoc";
  // The keys read, in the order written (write_post).
  static constexpr auto json_shape();
};

struct PostSummary {
  std::int64_t id = 0;
  std::string uuid;
  std::string name;
  PostFormat format;
  PostKind kind;
  std::uint32_t page_count = 0;
  std::uint32_t slide_count = 0;
  std::uint32_t photo_count = 0;
  std::optional<std::int64_t> cover_photo_id;
  std::optional<std::int64_t> feed_order;
  std::int64_t updated_at = 0;
  friend bool operator==(const PostSummary&, const PostSummary&) = default;
  json::Json to_json() const;
  static constexpr auto json_table();
};

// A kind as its one object, by the kind's own writer.
struct KindValue {
  using ts_of = PostKind;
  static json::Json write(const PostKind& kind);
};

// A page's layout as the studio keeps it (the window's own value, which
// check_layouts checks): an object with a "key", or null for none.
struct PageLayoutShape {
  static constexpr std::string_view ts_name = "PageLayout";
  static constexpr bool ts_defines = true;
  template <class D>
  static std::string ts_define(D&) {
    return "{ key: string; [member: string]: unknown } | null";
  }
};

// The cursor codecs of a post's members (read in post.cpp).
struct FormatRead {
  using ts_of = PostFormat;
  template <class C>
  static void read_at(C& c, PostFormat& out);
};
struct KindRead {
  using ts_of = PostKind;
  template <class C>
  static void read_at(C& c, PostKind& out);
};
struct LayoutsRead : reading::ValuesRead {
  using ts_of = std::vector<PageLayoutShape>;
};

constexpr auto Post::json_shape() {
  using P = Post;
  using json::field;
  using json::required;
  return json::table<P>("Post", required("id", &P::id), field("uuid", &P::uuid), field("projectId", &P::project_id),
                        required("name", &P::name), required<FormatRead>("format", &P::format),
                        required<KindRead>("kind", &P::kind), required<reading::PagesRead>("pages", &P::pages),
                        field<LayoutsRead>("layouts", &P::layouts), field("photoIds", &P::photo_ids),
                        field("feedOrder", &P::feed_order), field("createdAt", &P::created_at),
                        field("updatedAt", &P::updated_at))
      .object_only();
}

constexpr auto PostSummary::json_table() {
  using S = PostSummary;
  using json::field;
  return json::table<S>("PostSummary", field("id", &S::id), field("uuid", &S::uuid), field("name", &S::name),
                        field("format", &S::format), field<KindValue>("kind", &S::kind),
                        field("pageCount", &S::page_count), field("slideCount", &S::slide_count),
                        field("photoCount", &S::photo_count), field("coverPhotoId", &S::cover_photo_id),
                        field("feedOrder", &S::feed_order), field("updatedAt", &S::updated_at));
}

// The number of pieces a post of `page_count` pages is published as.
std::uint32_t slide_count(const PostKind& kind, std::uint32_t page_count);

// ---- JSON forms ----
// Writers append compact JSON in the members' fixed order. Readers take the
// members in any order, ignore unknown ones and refuse a named one given
// twice; the error is the JSON reader's text naming the member at fault.

void write_format(std::string& out, const PostFormat& format);
void write_kind(std::string& out, const PostKind& kind);
void write_post(std::string& out, const Post& post);
void write_summary(std::string& out, const PostSummary& summary);
std::string post_text(const Post& post);
std::string format_text(const PostFormat& format);
std::string kind_text(const PostKind& kind);
std::string summary_text(const PostSummary& summary);
json::Json post_json(const Post& post);
json::Json summary_json(const PostSummary& summary);

std::expected<PostFormat, std::string> read_format(const json::Json& value);
std::expected<PostKind, std::string> read_kind(const json::Json& value);
std::expected<Post, std::string> read_post(const json::Json& value);
std::expected<Post, std::string> read_post_text(std::string_view text);
// The catalog columns: a stored format may also be the array [id, width,
// height].
std::expected<PostFormat, std::string> read_format_text(std::string_view text);
std::expected<PostKind, std::string> read_kind_text(std::string_view text);

// ---- checks ----

inline constexpr std::size_t kPostNameMaxChars = 80;
inline constexpr std::uint32_t kMinSide = 237;
inline constexpr std::uint32_t kMaxSide = 5905;
inline constexpr std::uint32_t kOriginalMaxSide = 20000;
inline constexpr std::size_t kMaxPages = 100;
inline constexpr std::size_t kLayoutMaxBytes = 32768;
inline constexpr std::string_view kOriginalFormat = "original";

// Post pages, saved designs and post rendering validate pages against this.
inline constexpr const booth::tpl::TemplateLimits& kPageLimits = booth::tpl::PAGE_LIMITS;

// The trimmed name, or the name message.
Result<std::string> check_name(std::string_view name);
Status check_pages(const PostFormat& format, const PostKind& kind, const std::vector<Template>& pages);
// The entries padded with nulls to `page_count`.
Result<std::vector<json::Json>> check_layouts(const std::vector<json::Json>& layouts, std::size_t page_count);
// A white page of exactly `width` × `height` px at 300 dpi.
Template blank_page(std::string id, std::string name, std::uint32_t width, std::uint32_t height);

// The compact text of a JSON value with every object's members ordered by
// name, at every level: the form in which layouts are measured and stored.
std::string sorted_text(const json::Json& value);
json::Json sorted(const json::Json& value);

// ---- posting pieces ----

struct Piece {
  std::uint32_t index = 0;
  std::uint32_t number = 0;
  std::uint32_t col = 0;
  std::uint32_t row = 0;
  std::uint32_t x = 0;
  std::uint32_t y = 0;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  friend bool operator==(const Piece&, const Piece&) = default;
};

// The pieces of a canvas in reading order; empty for a grid with no column
// or no row (only a catalog edited by other software holds one).
std::vector<Piece> pieces_of(std::uint32_t width, std::uint32_t height, const PostKind& kind);
// The pieces of the post's whole canvas, in the order they are published.
std::vector<Piece> posting_order(const PostFormat& format, const PostKind& kind);

}  // namespace bfx_core::posts
