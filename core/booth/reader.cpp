/*
 * Reads templates from JSON, with the same reader code running over text or over an already parsed
 * value. Elements and backgrounds are tagged by a kind, so their other fields are held aside until
 * it is known and then read by that kind's table. A template is first read into a TemplateFile,
 * which can carry both the current layers and the older separate lists. Its into_template then
 * uses the layers if there are any to use, and otherwise builds them from the lists.
 */
#include "core/booth/reader.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <utility>
#include <variant>

#include "core/util/unicode.hpp"

namespace bfx_core::booth::tpl {

std::string default_font() { return "dm-sans"; }

namespace {

using json::Entries;
using json::Kind;
using json::read_list;
using json::read_table;
using json::wrong_type;

// Reads the alternative of `kind` from held-aside fields, by its table.
template <class C, class V, class S>
V alternative(S& fields, std::size_t kind) {
  V out;
  [&]<std::size_t... I>(std::index_sequence<I...>) {
    (void)((kind == I &&
            (read_table<C>(fields, std::variant_alternative_t<I, V>::json_table(), out.template emplace<I>()), true)) ||
           ...);
  }
  (std::make_index_sequence<std::variant_size_v<V>>{});
  return out;
}

// ---- elements and layers ----

// A kind word, or its number 0 to 5.
template <class C>
std::size_t element_kind(C& v) {
  const Kind k = v.peek();
  if (k == Kind::String) {
    const std::string word = v.string();
    for (std::size_t i = 0; i < kElementKindNames.size(); ++i) {
      if (kElementKindNames[i] == word) return i;
    }
    v.fail(json::unknown_variant_text(word, kElementKindNames));
  }
  if (k == Kind::Unsigned) {
    const json::Number n = v.number();
    // The bound comes from the name array but the message spells out 6, so a new kind needs both
    // changed, here and in the signed case below.
    if (n.u >= kElementKindNames.size()) {
      v.fail(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < 6", n.u));
    }
    return static_cast<std::size_t>(n.u);
  }
  // A number held as signed is accepted too when it is not negative. A 7 is reported as an invalid
  // value, a -1 as an invalid type.
  if (k == Kind::Integer) {
    const json::Number n = v.number();
    if (n.i >= 0) {
      if (n.i >= 6) v.fail(fmt::format("invalid value: integer `{}`, expected variant index 0 <= i < 6", n.i));
      return static_cast<std::size_t>(n.i);
    }
    v.fail(fmt::format("invalid type: integer `{}`, expected variant identifier", n.i));
  }
  wrong_type(v, "variant identifier");
}

template <class C>
Element element(Entries<C>&& rest) {
  // The fields are moved over in their order with the kind taken out, so the kind may stand
  // anywhere among them. It is kept as an optional to tell a missing kind from kind 0 and to catch
  // a second one.
  Entries<C> fields{rest.origin, rest.end, {}};
  fields.items.reserve(rest.items.size());
  std::optional<std::size_t> kind;
  for (auto& e : rest.items) {
    if (e.key != "kind") {
      fields.items.push_back(std::move(e));
      continue;
    }
    C value = rest.origin->restore(e.value);
    if (kind) value.fail("duplicate field `kind`");
    kind = element_kind(value);
  }
  if (!kind) rest.fail("missing field `kind`");
  return alternative<C, Element>(fields, *kind);
}

// The layer's own keys, then its element from the keys left over.
template <class C>
Layer layer(C& c) {
  Layer out;
  Entries<C> rest{&c, {}, {}};
  // Keys that the layer's table does not know reach the callback and are saved, since they may
  // belong to the element. They can only be read once the whole object has been passed and its
  // kind found.
  read_table<C>(c, layer_fields(), out, [&](std::string_view key, C& v) {
    rest.items.push_back({std::string(key), v.save()});
  });
  rest.end = c.mark();
  out.element = element(std::move(rest));
  return out;
}

struct LayersReader {
  template <class C>
  static void read_at(C& c, std::optional<std::vector<Layer>>& out) {
    // A null leaves the list unset, so the older lists are used, just as when the key is absent.
    // An empty array sets an empty list, which wins over them.
    if (c.take_null()) return;
    auto& list = out.emplace();
    read_list(c, [&](C& v) { list.push_back(layer(v)); });
  }
};

// ---- page records ----

template <class C>
std::size_t background_kind(C& v) {
  // Takes words only, where element_kind also takes numbers.
  if (v.peek() != Kind::String) wrong_type(v, "a string");
  const std::string word = v.string();
  for (std::size_t i = 0; i < kBackgroundKindNames.size(); ++i) {
    if (kBackgroundKindNames[i] == word) return i;
  }
  v.fail(json::unknown_variant_text(word, kBackgroundKindNames));
}

// Tagged by `kind`, which may stand anywhere; as a list, the kind comes first.
struct BackgroundReader {
  template <class C>
  static void read_at(C& c, Background& out) {
    const Kind k = c.peek();
    if (k != Kind::Object && k != Kind::Array) wrong_type(c, "internally tagged enum Background");
    Entries<C> rest{&c, {}, {}};
    // In list form the fields have no names: they are saved with empty keys, and as_array tells
    // the table reader to go by position. The first item is the kind, so an empty list ends in the
    // missing field failure below.
    rest.as_array = k == Kind::Array;
    std::optional<std::size_t> kind;
    if (rest.as_array) {
      c.array([&](std::size_t i, C& v) {
        if (i == 0) {
          kind = background_kind(v);
        } else {
          rest.items.push_back({std::string(), v.save()});
        }
      });
    } else {
      c.object([&](std::string_view key, C& v) {
        if (key != "kind") {
          rest.items.push_back({std::string(key), v.save()});
          return;
        }
        if (kind) v.fail("duplicate field `kind`");
        kind = background_kind(v);
      });
    }
    rest.end = c.mark();
    if (!kind) c.fail("missing field `kind`");
    out = alternative<C, Background>(rest, *kind);
  }
};

// ---- the template object ----

constexpr auto template_file_fields() {
  using json::required;
  using legacy::TemplateFile;
  return json::table<TemplateFile>("Template", required("id", &TemplateFile::id), required("name", &TemplateFile::name),
                                   required("canvas", &TemplateFile::canvas),
                                   required<BackgroundReader>("background", &TemplateFile::background),
                                   json::field("backdrop", &TemplateFile::backdrop),
                                   required<PrintLayoutWord>("print", &TemplateFile::print),
                                   json::field<LayersReader>("layers", &TemplateFile::layers))
      .object_only();
}

// These must match the keys in the table of legacy::Lists. A key known there but absent here would
// be dropped by template_file before that table is read.
constexpr std::array<std::string_view, 7> kOldKeys = {"shapes", "slots", "overlay", "photosOverFrame",
                                                      "logo",   "texts", "images"};

// The current keys; the older lists' keys are held aside and read after.
template <class C>
legacy::TemplateFile template_file(C& c) {
  legacy::TemplateFile out;
  Entries<C> older{&c, {}, {}};
  read_table<C>(c, template_file_fields(), out, [&](std::string_view key, C& v) {
    if (std::find(kOldKeys.begin(), kOldKeys.end(), key) != kOldKeys.end()) {
      older.items.push_back({std::string(key), v.save()});
    }
  });
  older.end = c.mark();
  // Runs even when the template has current layers; the choice between the two is left to
  // into_template.
  read_table<C>(older, legacy::Lists::json_table(), out.lists);
  return out;
}

template <class C>
std::vector<Template> template_list(C& c) {
  std::vector<Template> out;
  read_list(c, [&](C& v) { out.push_back(template_file(v).into_template()); });
  return out;
}

}  // namespace

// These four hand failures on to the caller unwrapped and do not call finish, so a caller can go
// on with the same cursor.
Template read_template(json::TextCursor& cursor) { return template_file(cursor).into_template(); }
Template read_template(json::ValueCursor& cursor) { return template_file(cursor).into_template(); }
std::vector<Template> read_templates(json::TextCursor& cursor) { return template_list(cursor); }
std::vector<Template> read_templates(json::ValueCursor& cursor) { return template_list(cursor); }

std::expected<Template, std::string> read_template_text(std::string_view text) {
  return json::read_with([&] {
    json::TextCursor c(text);
    Template t = read_template(c);
    // Called before the result is returned, so a failure here discards the template already read.
    c.finish();
    return t;
  });
}

std::expected<Template, std::string> Template::from_json(const json::Json& value) {
  return json::read_with([&] {
    json::ValueCursor c(value);
    return read_template(c);
  });
}

std::expected<std::vector<Template>, std::string> read_template_list(const json::Json& value) {
  return json::read_with([&] {
    json::ValueCursor c(value);
    return template_list(c);
  });
}

std::expected<std::vector<Template>, std::string> read_template_list_text(std::string_view text) {
  return json::read_with([&] {
    json::TextCursor c(text);
    auto list = template_list(c);
    c.finish();
    return list;
  });
}

namespace legacy {

std::expected<TemplateFile, std::string> read_template_file(std::string_view text) {
  return json::read_with([&] {
    json::TextCursor c(text);
    TemplateFile f = template_file(c);
    c.finish();
    return f;
  });
}

std::expected<TemplateFile, std::string> read_template_file(const json::Json& value) {
  return json::read_with([&] {
    json::ValueCursor c(value);
    return template_file(c);
  });
}

// Each control character, including DEL and U+0080 to U+009F, becomes one space, so a line break
// between two words turns into a space. The output is never longer than the input, so the reserved
// size is enough.
std::string clean_old_text(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  std::size_t pos = 0;
  while (pos < text.size()) {
    const auto d = util::decode_utf8(text, pos);
    if (!d.valid) {
      // Bytes that are not UTF-8 are no characters: kept as they are.
      out.append(text.substr(pos, d.length));
    } else if (d.scalar <= 0x1F || (d.scalar >= 0x7F && d.scalar <= 0x9F)) {
      out += ' ';
    } else {
      out.append(text.substr(pos, d.length));
    }
    pos += d.length;
  }
  return out;
}

// Call it once on lists that are no longer needed, since paths, texts and slots are moved out. The
// order of the steps below is the stacking order, bottom first.
std::vector<Layer> Lists::into_layers() && {
  // Appended back to front; the ids follow the final order.
  std::vector<Layer> out;
  // The returned reference holds only until the next add, which may move the vector's storage. The
  // id uses the size after appending, so the first layer is l1.
  const auto add = [&](float opacity) -> Layer& {
    Layer& l = out.emplace_back();
    l.id = "l" + std::to_string(out.size());
    l.opacity = opacity;
    return l;
  };
  // Goes through all images on each call but moves a path only at its matching depth. A new Depth
  // value needs its own call below, or its images are left out.
  const auto images_at = [&](Depth depth) {
    for (auto& image : images) {
      if (image.depth != depth) continue;
      ImageItem& item = add(image.opacity).element.emplace<ImageItem>();
      item.rect = image.rect;
      item.path = std::move(image.path);
    }
  };
  std::optional<FrameItem> frame;
  if (overlay) frame = FrameItem{std::move(*overlay)};
  // With photos_over_frame the frame goes to the very bottom, below even the Back images;
  // otherwise it is added right after the photo slots. The two conditions exclude each other, so
  // there is at most one frame layer.
  if (frame && photos_over_frame) add(1).element = clone(Element(*frame));
  images_at(Depth::Back);
  for (auto& s : shapes) {
    Shape& shape = add(1).element.emplace<Shape>();
    shape.rect = s.rect;
    shape.radius_mm = s.radius_mm;
    // An old shape has a single colour: with a stroke width it becomes the outline and the fill
    // stays unset, otherwise it becomes the fill.
    if (s.stroke_mm) {
      Stroke& stroke = shape.stroke.emplace();
      stroke.color = std::move(s.color);
      stroke.width_mm = *s.stroke_mm;
    } else {
      shape.fill = std::move(s.color);
    }
  }
  images_at(Depth::UnderPhotos);
  for (auto& slot : slots) add(1).element.emplace<PhotoSlot>(std::move(slot));
  if (frame && !photos_over_frame) add(1).element.emplace<FrameItem>(std::move(*frame));
  images_at(Depth::OverPhotos);
  if (logo) add(1).element.emplace<LogoItem>(std::move(*logo));
  images_at(Depth::UnderText);
  for (auto& t : texts) {
    t.text = clean_old_text(t.text);
    add(1).element.emplace<TextItem>(std::move(t));
  }
  images_at(Depth::Front);
  return out;
}

Template TemplateFile::into_template() && {
  Template t;
  t.id = std::move(id);
  t.name = std::move(name);
  t.canvas = canvas;
  t.background = std::move(background);
  t.backdrop = std::move(backdrop);
  t.print = print;
  // Layers that are present win, even an empty list, and the older lists are then ignored.
  t.layers = layers ? std::move(*layers) : std::move(lists).into_layers();
  return t;
}

}  // namespace legacy

}  // namespace bfx_core::booth::tpl
