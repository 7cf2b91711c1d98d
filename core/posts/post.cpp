/*
 * Reads, checks and writes post designs as JSON and works out the pieces they are posted in. The
 * readers take either a parsed value or raw text; both run through the same templates over a
 * cursor, and a failure comes back as an error text. Reading does not apply the limits on sizes,
 * counts and names: those are in the check functions, which a caller runs separately. The column
 * and row counts of a kind link the parts, since the page size check, the slide count and the
 * cutting into pieces all derive from them.
 */
#include "core/posts/post.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>

#include "core/booth/reader.hpp"
#include "core/i18n.hpp"
#include "core/json_cursor.hpp"
#include "core/posts/reading.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::posts {
namespace {

template <class... Args>
std::string say(std::string en, std::string id, Args&&... args) {
  // The pattern is known only once the language is chosen, so it is parsed at run time and not
  // checked by the compiler. Both texts must therefore take the same arguments in the same order;
  // a placeholder without an argument throws.
  return fmt::format(fmt::runtime(i18n::tr(std::move(en), std::move(id))), std::forward<Args>(args)...);
}

CoreError invalid(std::string text) { return CoreError::invalid_input(std::move(text)); }

// dump adds the quotes and the escapes, so a name with a quote or a line break cannot break the
// surrounding JSON.
void put_string(std::string& out, std::string_view s) { out += json::dump(json::Json(std::string(s))); }

void put_optional(std::string& out, const std::optional<std::int64_t>& v) {
  out += v ? std::to_string(*v) : std::string("null");
}

// ---- readers over both cursors ----

template <class C>
PostFormat format_of(C& c, bool array_form) {
  PostFormat f;
  // Only read_format_text passes true. A format read from a parsed value or through FormatRead
  // must be an object.
  if (array_form) {
    json::read_table<C>(c, PostFormat::json_table(), f);
  } else {
    json::read_table<C>(c, PostFormat::json_table().object_only(), f);
  }
  return f;
}

// Only the counts of the kind read are read, and only those are missed when
// left out (the table's fields of one kind).
template <class C>
PostKind kind_of(C& c) {
  // Starts from the defaults, so the counts that belong to another kind keep their default values.
  PostKind k;
  json::read_table<C>(c, PostKind::json_table(), k);
  return k;
}

}  // namespace

template <class C>
void KindWord::read_at(C& c, KindTag& out) {
  const std::string word = json::read_string(c);
  // The position in kKindTagNames is the tag's numeric value, so the names must stay in the order
  // of the enumerators.
  const auto* at = std::find(kKindTagNames.begin(), kKindTagNames.end(), word);
  // This relies on fail not returning: the cast below would otherwise turn the end position into a
  // tag.
  if (at == kKindTagNames.end()) c.fail(json::unknown_variant_text(word, kKindTagNames));
  out = static_cast<KindTag>(at - kKindTagNames.begin());
}

template <class C>
void FormatRead::read_at(C& c, PostFormat& out) {
  out = format_of(c, false);
}

template <class C>
void KindRead::read_at(C& c, PostKind& out) {
  out = kind_of(c);
}

namespace {

template <class C>
Post post_of(C& c) {
  Post p;
  json::read_table<C>(c, Post::json_shape(), p);
  return p;
}

std::uint32_t pixels(float mm, std::uint32_t dpi) { return booth::tpl::pixel_side(mm, dpi); }

}  // namespace

// Only the count that belongs to the tag is looked at, so whatever the other counts hold has no
// effect. A panorama's slides lie side by side and are its columns.
std::uint32_t PostKind::columns() const {
  if (tag == KindTag::Panorama) return slides;
  if (tag == KindTag::Puzzle) return cols;
  return 1;
}

std::uint32_t PostKind::grid_rows() const { return tag == KindTag::Puzzle ? rows : 1; }

// Five plain pages give 5 slides, a panorama of four slides gives 4 and a puzzle of 3 by 4 gives
// 12. The product is 32-bit and has room for all counts that check_pages accepts.
std::uint32_t slide_count(const PostKind& kind, std::uint32_t page_count) {
  return page_count * kind.columns() * kind.grid_rows();
}

// ---- writers ----

void write_format(std::string& out, const PostFormat& f) {
  out += "{\"id\":";
  put_string(out, f.id);
  // Doubled braces are literal ones in fmt, so the three at the end close the placeholder and then
  // the object.
  out += fmt::format(",\"width\":{},\"height\":{}}}", f.width, f.height);
}

void write_kind(std::string& out, const PostKind& k) { out += json::dump(PostKind::json_table().write(k)); }

void write_post(std::string& out, const Post& p) {
  // The object is put together by hand and the keys appear in this order. post_of reads through
  // Post::json_shape(), so a key changed here has to be changed there too.
  out += fmt::format("{{\"id\":{},\"uuid\":", p.id);
  put_string(out, p.uuid);
  out += fmt::format(",\"projectId\":{},\"name\":", p.project_id);
  put_string(out, p.name);
  out += ",\"format\":";
  write_format(out, p.format);
  out += ",\"kind\":";
  write_kind(out, p.kind);
  out += ",\"pages\":[";
  for (std::size_t i = 0; i < p.pages.size(); ++i) {
    if (i) out += ',';
    p.pages[i].write(out, booth::tpl::Form::Compact);
  }
  out += "],\"layouts\":[";
  for (std::size_t i = 0; i < p.layouts.size(); ++i) {
    if (i) out += ',';
    out += json::dump(p.layouts[i]);
  }
  out += "],\"photoIds\":[";
  for (std::size_t i = 0; i < p.photo_ids.size(); ++i) {
    if (i) out += ',';
    out += std::to_string(p.photo_ids[i]);
  }
  // The key is written even without a value, as null.
  out += "],\"feedOrder\":";
  put_optional(out, p.feed_order);
  out += fmt::format(",\"createdAt\":{},\"updatedAt\":{}}}", p.created_at, p.updated_at);
}

void write_summary(std::string& out, const PostSummary& s) { out += json::dump(summary_json(s)); }

std::string post_text(const Post& post) {
  std::string out;
  write_post(out, post);
  return out;
}
std::string format_text(const PostFormat& format) {
  std::string out;
  write_format(out, format);
  return out;
}
std::string kind_text(const PostKind& kind) {
  std::string out;
  write_kind(out, kind);
  return out;
}
std::string summary_text(const PostSummary& summary) {
  std::string out;
  write_summary(out, summary);
  return out;
}

// The texts written above are well formed by construction.
json::Json post_json(const Post& post) { return json::parse(post_text(post)).value_or(json::Json()); }
json::Json summary_json(const PostSummary& summary) { return PostSummary::json_table().write(summary); }
json::Json KindValue::write(const PostKind& kind) { return PostKind::json_table().write(kind); }

// ---- readers ----

std::expected<PostFormat, std::string> PostFormat::from_json(const json::Json& value) { return read_format(value); }
std::expected<PostKind, std::string> PostKind::from_json(const json::Json& value) { return read_kind(value); }
std::expected<Post, std::string> Post::from_json(const json::Json& value) { return read_post(value); }
json::Json Post::to_json() const { return post_json(*this); }
json::Json PostSummary::to_json() const { return summary_json(*this); }

std::expected<PostFormat, std::string> read_format(const json::Json& value) {
  // read_with runs the lambda and turns a failure raised by the cursor anywhere inside it into the
  // error text, so the readers below need no checks of their own.
  return json::read_with([&] {
    json::ValueCursor c(value);
    return format_of(c, false);
  });
}

std::expected<PostKind, std::string> read_kind(const json::Json& value) {
  return json::read_with([&] {
    json::ValueCursor c(value);
    return kind_of(c);
  });
}

std::expected<Post, std::string> read_post(const json::Json& value) {
  return json::read_with([&] {
    json::ValueCursor c(value);
    return post_of(c);
  });
}

std::expected<Post, std::string> read_post_text(std::string_view text) {
  return json::read_with([&] {
    json::TextCursor c(text);
    Post p = post_of(c);
    // Called only once the value has been read, as it concerns what is left of the text. The
    // readers of parsed values have no such step.
    c.finish();
    return p;
  });
}

std::expected<PostFormat, std::string> read_format_text(std::string_view text) {
  return json::read_with([&] {
    json::TextCursor c(text);
    PostFormat f = format_of(c, true);
    c.finish();
    return f;
  });
}

std::expected<PostKind, std::string> read_kind_text(std::string_view text) {
  return json::read_with([&] {
    json::TextCursor c(text);
    PostKind k = kind_of(c);
    c.finish();
    return k;
  });
}

// ---- checks ----

Result<std::string> check_name(std::string_view name) {
  // Nothing comes back for a name that does not fit the limit. On success the trimmed copy is
  // returned and the argument is left alone, so a caller must go on with the result.
  const auto trimmed = util::name_within(name, kPostNameMaxChars);
  if (!trimmed) {
    return fail(invalid(say("a design needs a name of at most {} characters",
                            "design memerlukan nama paling banyak {} karakter", kPostNameMaxChars)));
  }
  return std::string(*trimmed);
}

// The order matters: the format and the counts are bounded before they are multiplied, and the
// pages are looked at last, against those products. The first rule broken decides the message.
Status check_pages(const PostFormat& format, const PostKind& kind, const std::vector<Template>& pages) {
  const bool original = format.id == kOriginalFormat;
  // One to 32 bytes of lower case letters, digits and hyphens. all_of is true for an empty text,
  // so emptiness needs its own test.
  const bool id_ok =
      !format.id.empty() && format.id.size() <= 32 && std::all_of(format.id.begin(), format.id.end(), [](char ch) {
        return (ch >= 'a' && ch <= 'z') || (ch >= '0' && ch <= '9') || ch == '-';
      });
  // The photos' original size has its own upper limit, which the pages are also held to further
  // down.
  const std::uint32_t largest = original ? kOriginalMaxSide : kMaxSide;
  const auto side_ok = [&](std::uint32_t side) { return side >= kMinSide && side <= largest; };
  if (!id_ok || !side_ok(format.width) || !side_ok(format.height)) {
    return fail(invalid(say("a design's format is {}–{} px per side", "format design harus {}–{} px per sisi", kMinSide,
                            id_ok ? largest : kMaxSide)));
  }
  // Counts are checked only for the kind that uses them, and a tag outside the three matches no
  // branch and is refused.
  const bool kind_ok =
      kind.tag == KindTag::Pages || (kind.tag == KindTag::Panorama && kind.slides >= 2 && kind.slides <= 10) ||
      (kind.tag == KindTag::Puzzle && kind.cols >= 1 && kind.cols <= 3 && kind.rows >= 1 && kind.rows <= 4);
  if (!kind_ok) {
    // The numbers passed to the message repeat the limits in the condition above, so both have to
    // be changed together.
    return fail(invalid(say("a panorama has {}–{} slides and a puzzle 1–{} columns of 1–{} rows",
                            "panorama berisi {}–{} slide dan puzzle 1–{} kolom dengan 1–{} baris", 2, 10, 3, 4)));
  }
  // A grid multiplies one format size, while pages of the original format may each have a size of
  // their own.
  if (original && kind.tag != KindTag::Pages) {
    return fail(
        invalid(i18n::tr("a design of the photos' original size is a carousel of pages, not a panorama or a puzzle",
                         "design berukuran asli foto berupa carousel halaman, bukan panorama atau puzzle")));
  }
  // Such a design is one wide or tall page that is cut up later, so its slides are not pages here.
  // An empty list is refused here as well.
  if (kind.tag != KindTag::Pages && pages.size() != 1) {
    return fail(
        invalid(i18n::tr("a panorama or a puzzle is one page", "panorama atau puzzle terdiri dari satu halaman")));
  }
  if (pages.empty() || pages.size() > kMaxPages) {
    return fail(invalid(say("a design has 1–{} pages", "design berisi 1–{} halaman", kMaxPages)));
  }
  // Widened before the multiplication so that it is done in 64 bits. A panorama of 4 slides at
  // 1080 px needs a page 4320 px wide.
  const std::uint64_t want_w = std::uint64_t{format.width} * kind.columns();
  const std::uint64_t want_h = std::uint64_t{format.height} * kind.grid_rows();
  for (const Template& page : pages) {
    if (auto valid = page.validate_with(kPageLimits); !valid) return valid;
    // The canvas is stored in millimetres, so the comparison is made on the pixels it comes to:
    // 91.44 mm at 300 dpi is 1080 px.
    const std::uint32_t w = pixels(page.canvas.width_mm, page.canvas.dpi);
    const std::uint32_t h = pixels(page.canvas.height_mm, page.canvas.dpi);
    const bool single = page.canvas.dpi == 300 && page.print == booth::tpl::PrintLayout::Single;
    if (original) {
      // Pages of the original format need not match each other or the format's sides; each one
      // only has to lie within the limits.
      const auto fits = [](std::uint32_t side) { return side >= kMinSide && side <= kOriginalMaxSide; };
      if (!single || !fits(w) || !fits(h)) {
        return fail(invalid(say("each page of this design is {}–{} px per side",
                                "setiap halaman design ini berukuran {}–{} px per sisi", kMinSide, kOriginalMaxSide)));
      }
    } else if (!single || w != want_w || h != want_h) {
      return fail(invalid(say("every page of this design is {} × {} px",
                              "setiap halaman design ini berukuran {} × {} px", want_w, want_h)));
    }
  }
  return {};
}

// Orders the keys at every depth and leaves arrays in their order, as position carries meaning
// there: {"b":1,"a":{"d":2,"c":3}} becomes {"a":{"c":3,"d":2},"b":1}.
json::Json sorted(const json::Json& value) {
  if (value.is_object()) {
    // Pointers into value are sorted, which spares copying whole subtrees; the comparison has to
    // look through them, or the order would follow the addresses.
    std::vector<const std::pair<const std::string, json::Json>*> items;
    items.reserve(value.size());
    for (const auto& item : value.get_ref<const json::Json::object_t&>()) items.push_back(&item);
    std::sort(items.begin(), items.end(), [](auto* a, auto* b) { return a->first < b->first; });
    json::Json out = json::Json::object();
    for (const auto* item : items) out[item->first] = sorted(item->second);
    return out;
  }
  if (value.is_array()) {
    json::Json out = json::Json::array();
    for (const auto& element : value) out.push_back(sorted(element));
    return out;
  }
  return value;
}

// Two values that differ only in the order of their keys give the same text, so the texts can be
// compared.
std::string sorted_text(const json::Json& value) { return json::dump(sorted(value)); }

// Entry i belongs to page i, and null means that the page has no layout. The result always has
// page_count entries.
Result<std::vector<json::Json>> check_layouts(const std::vector<json::Json>& layouts, std::size_t page_count) {
  if (layouts.size() > page_count) {
    return fail(invalid(i18n::tr("a design remembers the layouts of its own pages only",
                                 "design hanya mengingat tata letak halamannya sendiri")));
  }
  std::vector<json::Json> out;
  out.reserve(page_count);
  for (const json::Json& entry : layouts) {
    if (entry.is_null()) {
      out.emplace_back(nullptr);
      continue;
    }
    bool ok = false;
    if (entry.is_object()) {
      // The only demand on the content is a "key" member that is a string and not empty; the other
      // members are kept as they are.
      const auto key = entry.find("key");
      ok = key != entry.end() && key->is_string() && !key->get_ref<const std::string&>().empty();
    }
    json::Json stored;
    if (ok) {
      stored = sorted(entry);
      // The limit is measured on the sorted text in bytes, not characters, and a layout of exactly
      // kLayoutMaxBytes still passes.
      ok = json::dump(stored).size() <= kLayoutMaxBytes;
    }
    if (!ok) {
      return fail(invalid(say("a page's layout is not one the studio keeps, or is larger than {} KiB",
                              "tata letak sebuah halaman bukan yang disimpan studio, atau lebih besar dari {} KiB",
                              kLayoutMaxBytes / 1024)));
    }
    out.push_back(std::move(stored));
  }
  // Fills up with null when fewer layouts than pages came in: two layouts for three pages give a
  // null third entry.
  out.resize(page_count, json::Json(nullptr));
  return out;
}

// The result has the resolution and print layout that check_pages demands, on a white ground.
Template blank_page(std::string id, std::string name, std::uint32_t width, std::uint32_t height) {
  // 25.4 as the single-precision value the pixel rule divides by, so every
  // size from 1 to 60000 px comes back exactly.
  constexpr double kInch = static_cast<double>(25.4f);
  Template page;
  page.id = std::move(id);
  page.name = std::move(name);
  // Worked out in double and narrowed once at the end: 1080 px gives 1080 * 25.4 / 300 = 91.44 mm.
  page.canvas.width_mm = static_cast<float>(static_cast<double>(width) * kInch / 300.0);
  page.canvas.height_mm = static_cast<float>(static_cast<double>(height) * kInch / 300.0);
  page.canvas.dpi = 300;
  page.background = booth::tpl::ColorBackground{"#FFFFFF", std::nullopt};
  page.print = booth::tpl::PrintLayout::Single;
  return page;
}

// ---- posting pieces ----

std::vector<Piece> pieces_of(std::uint32_t width, std::uint32_t height, const PostKind& kind) {
  const std::uint32_t cols = kind.columns();
  const std::uint32_t rows = kind.grid_rows();
  std::vector<Piece> out;
  // A count of 0 has no pieces, and leaving here keeps it out of the divisions below.
  if (cols == 0 || rows == 0) return out;
  const std::uint32_t count = cols * rows;
  // Whole pixels only: a width of 100 in 3 columns gives pieces of 33, and the last pixel column
  // falls in none of them.
  const std::uint32_t w = width / cols;
  const std::uint32_t h = height / rows;
  out.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    const std::uint32_t col = i % cols;
    const std::uint32_t row = i / cols;
    // A puzzle is numbered backwards: with 3 by 4 pieces the upper left one is 12 and the lower
    // right one 1. Posted in that order, a feed with the newest first shows the whole picture
    // again. Piece i = 7 sits in column 1 of row 2 and has number 5.
    const std::uint32_t number = kind.tag == KindTag::Puzzle ? count - i : i + 1;
    out.push_back(Piece{i, number, col, row, col * w, row * h, w, h});
  }
  return out;
}

std::vector<Piece> posting_order(const PostFormat& format, const PostKind& kind) {
  // The page is made of whole formats, so the division gives back the format's size for each piece
  // with nothing left over. Plain pages give the single piece of one page.
  auto pieces = pieces_of(format.width * kind.columns(), format.height * kind.grid_rows(), kind);
  // Pages and panoramas are in order already, while a puzzle is turned round to begin at the lower
  // right.
  std::stable_sort(pieces.begin(), pieces.end(), [](const Piece& a, const Piece& b) { return a.number < b.number; });
  return pieces;
}

}  // namespace bfx_core::posts
