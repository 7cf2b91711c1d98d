/*
 * Builds the ready-made templates and the blank starting design from measurements in millimetres.
 * Each design starts in base, which fixes the canvas; photo and footer then append layers whose
 * boxes are stored as fractions of that canvas. The helpers pass one Template along by reference,
 * so the canvas size must be set before anything is placed. The call to stacked comes last,
 * because it sorts the layers and gives them their ids.
 */
#include "core/booth/presets.hpp"

#include <algorithm>

#include "core/util/overloaded.hpp"

namespace bfx_core::booth::tpl {

namespace {

Template base(std::string id, std::string name, std::string colour, float width, float height, PrintLayout print) {
  Template t;
  t.id = std::move(id);
  t.name = std::move(name);
  t.canvas = {width, height, 300};
  t.background = ColorBackground{std::move(colour), std::nullopt};
  t.print = print;
  return t;
}

// A box given in millimetres, stored as fractions of the canvas.
Rect box(const Template& t, float x, float y, float w, float h) {
  // Both sizes are divisors, so they must be set and nonzero by now. On a 50.8 mm wide canvas, x =
  // 4 is stored as 4 / 50.8, about 0.079.
  const float W = t.canvas.width_mm;
  const float H = t.canvas.height_mm;
  return Rect{x / W, y / H, w / W, h / H};
}

void add(Template& t, Element e) {
  Layer l;
  l.element = std::move(e);
  t.layers.push_back(std::move(l));
}

void photo(Template& t, float x, float y, float w, float h, std::uint8_t shot, std::optional<Stroke> border) {
  PhotoSlot p;
  p.rect = box(t, x, y, w, h);
  p.shot = shot;
  p.border = std::move(border);
  add(t, std::move(p));
}

// W, H, top and height are in millimetres; the box keeps 4 mm free on the left and right. Only the
// box becomes fractions, while size stays in millimetres.
TextItem text(std::string content, std::string colour, bool uppercase, bool hide_with_logo, float W, float H, float top,
              float height, float size, float tracking) {
  TextItem x;
  x.text = std::move(content);
  x.rect = Rect{4 / W, top / H, (W - 8) / W, height / H};
  x.font = default_font();
  x.size_mm = size;
  x.color = std::move(colour);
  x.align = TextAlign::Center;
  x.valign = TextVAlign::Middle;
  x.tracking = tracking;
  x.uppercase = uppercase;
  x.hide_with_logo = hide_with_logo;
  return x;
}

struct Colours {
  const char* first;
  const char* second;
};
constexpr Colours kLight{"#1C1A17", "#9A7A40"};
constexpr Colours kDark{"#F4EFE6", "#A9A296"};

// Everything but the rule's 0.3 mm thickness scales with s: the event line fills 0 to 1.9 s below
// y0, the rule sits at 2.25 s and the date ends at 3.5 s. With s = 4.2 the footer is 14.7 mm high.
void footer(Template& t, Colours c, float y0, float s) {
  const float W = t.canvas.width_mm;
  const float H = t.canvas.height_mm;
  // The logo place and the event text share one vertical band, which is why the text below is
  // marked hide_with_logo.
  add(t, LogoItem{box(t, 0.2f * W, y0, 0.6f * W, 1.9f * s), std::nullopt});
  add(t, text("{event}", c.first, false, true, W, H, y0, 1.9f * s, s, 0.01f));
  Shape rule;
  rule.rect = box(t, 0.38f * W, y0 + 2.25f * s, 0.24f * W, 0.3f);
  rule.fill = "#D4A85C";
  add(t, std::move(rule));
  add(t, text("{date}", c.second, true, false, W, H, y0 + 2.6f * s, 0.9f * s, 0.5f * s, 0.22f));
}

// The stacking of the presets, bottom first: shapes, photo places, the logo
// place, then texts, pictures and the frame.
int rank(const Element& e) {
  return std::visit(util::overloaded{[](const Shape&) { return 0; }, [](const PhotoSlot&) { return 1; },
                                     [](const LogoItem&) { return 2; }, [](const TextItem&) { return 3; },
                                     [](const ImageItem&) { return 3; }, [](const FrameItem&) { return 3; }},
                    e);
}

void stacked(Template& t) {
  // The sort must be stable: photos keep their shot order and the event text stays below the date.
  // In a three-photo strip the rule, appended after the photos, becomes l1, and the photos l2 to
  // l4.
  std::stable_sort(t.layers.begin(), t.layers.end(),
                   [](const Layer& a, const Layer& b) { return rank(a.element) < rank(b.element); });
  for (std::size_t i = 0; i < t.layers.size(); ++i) t.layers[i].id = "l" + std::to_string(i + 1);
}

Template strip(std::string id, std::string name, int n, std::string colour) {
  // Compared before the next line moves colour away.
  const bool dark = colour == "#121212";
  Template t = base(std::move(id), std::move(name), std::move(colour), 50.8f, 152.4f, PrintLayout::StripPair);
  const float h = n == 3 ? 38.0f : 28.5f;
  // Three photos start at 4, 44.5 and 85 mm and end at 123; the footer then starts at 3 * 40.5 + 8
  // = 129.5, which is 6.5 mm lower.
  const float pitch = h + 2.5f;
  for (int i = 0; i < n; ++i) {
    std::optional<Stroke> border;
    if (!dark) border = Stroke{"#D4A85C", 0.35f, std::nullopt, std::nullopt, std::nullopt};
    photo(t, 4, 4 + static_cast<float>(i) * pitch, 42.8f, h, static_cast<std::uint8_t>(i + 1), border);
  }
  footer(t, dark ? kDark : kLight, static_cast<float>(n) * pitch + 8, 4.2f);
  stacked(t);
  return t;
}

struct Place {
  float x, y, w, h;
};

// The order of places sets the shot numbers, starting at 1.
Template four_r(std::string id, std::string name, std::string colour, std::initializer_list<Place> places, float y0,
                float s, Colours c) {
  Template t = base(std::move(id), std::move(name), std::move(colour), 101.6f, 152.4f, PrintLayout::Single);
  std::uint8_t shot = 1;
  for (const Place& p : places) photo(t, p.x, p.y, p.w, p.h, shot++, std::nullopt);
  footer(t, c, y0, s);
  stacked(t);
  return t;
}

}  // namespace

std::vector<Template> presets() {
  std::vector<Template> out;
  out.push_back(strip("strip-3", "2 × 6 strip · 3 photos", 3, "#121212"));
  out.push_back(strip("strip-4", "2 × 6 strip · 4 photos", 4, "#F4EFE6"));
  out.push_back(four_r("4r-single", "4R · 1 photo", "#F4EFE6", {{6, 6, 89.6f, 112}}, 124, 6, kLight));
  out.push_back(four_r("4r-3up", "4R · 3 photos", "#F4EFE6",
                       {{6, 6, 89.6f, 62}, {6, 71, 43.3f, 50}, {52.3f, 71, 43.3f, 50}}, 130, 5.4f, kLight));
  out.push_back(
      four_r("4r-grid", "4R · 2 × 2", "#121212",
             {{5, 5, 44.55f, 57.5f}, {52.05f, 5, 44.55f, 57.5f}, {5, 65, 44.55f, 57.5f}, {52.05f, 65, 44.55f, 57.5f}},
             129.5f, 5.6f, kDark));
  return out;
}

Template blank(std::string id, std::string name, TemplateSize size) {
  float width = 101.6f;
  float height = 152.4f;
  switch (size) {
    case TemplateSize::Portrait4x6:
      break;
    case TemplateSize::Landscape4x6:
      width = 152.4f;
      height = 101.6f;
      break;
    case TemplateSize::Strip2x6:
      width = 50.8f;
      break;
    case TemplateSize::Portrait5x7:
      width = 127;
      height = 177.8f;
      break;
    case TemplateSize::Landscape5x7:
      width = 177.8f;
      height = 127;
      break;
  }
  const bool strip = size == TemplateSize::Strip2x6;
  Template t = base(std::move(id), std::move(name), "#F4EFE6", width, height,
                    strip ? PrintLayout::StripPair : PrintLayout::Single);
  const float m = strip ? 4.0f : 6.0f;
  // The band kept for the footer. At a height of 152.4 it is about 27.4 mm, which leaves the photo
  // about 113 mm between the 6 mm margins.
  const float f = std::max(0.18f * height, 16.0f);
  photo(t, m, m, width - 2 * m, height - 2 * m - f, 1, std::nullopt);
  // The footer starts 0.12 f into its band and is 3.5 s high, at most 0.8 f, so it ends inside the
  // band.
  footer(t, kLight, m + (height - 2 * m - f) + 0.12f * f, std::min(0.8f * f / 3.5f, 6.0f));
  stacked(t);
  return t;
}

}  // namespace bfx_core::booth::tpl
