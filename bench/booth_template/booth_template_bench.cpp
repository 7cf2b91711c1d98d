// Prints the booth templates' figures, each on one core against a reference
// timed in the same run:
// - the reader on a generated 1 MiB pretty template.json (every element
//   kind) from text and from a parsed value, against the JSON library's
//   plain parse of the same bytes (with the strict json::parse and a bare
//   SAX pass beside it); hostile texts of the same size (60,000 unknown keys
//   in a layer, one key 60,000 times, a 1,000,000-character text, nesting to
//   the limit, a nesting bomb) against the plain parse of each; and the
//   microseconds of one preset-sized read on both roads;
// - on a 200-layer page of every kind (200-character texts, ten path shapes
//   of 16 KiB each): writing both forms against json::dump of the same
//   content, path_data::parse against a from_chars loop over the same
//   numbers, validate_with against the reader's time on the page, and the
//   microseconds of one presets() call.
// The suite's smoke run (BFX_BENCH_SMOKE) shrinks every input.
#include <fmt/format.h>

#include <charconv>
#include <chrono>
#include <cstdio>
#include <functional>
#include <stdexcept>
#include <string>

#include "bench/smoke.hpp"
#include "bench/timing.hpp"
#include "core/booth/path_data.hpp"
#include "core/booth/presets.hpp"
#include "core/booth/reader.hpp"
#include "core/booth/validate.hpp"

namespace {

namespace tpl = bfx_core::booth::tpl;
namespace json = bfx_core::json;
using tpl::read_template_text;

// Nothing in this program catches the exception, so a failed check ends the bench at once, before
// a figure built on it is printed.
void need(bool ok, const char* what) {
  if (!ok) throw std::runtime_error(what);
}

// Everything follows from the index, so the inputs are the same in each run: ids from l1,
// rotations 0 to 6, and a shadow on layers 0, 3, 6 and so on.
tpl::Layer layer(std::size_t i, tpl::Element e) {
  tpl::Layer l;
  l.id = "l" + std::to_string(i + 1);
  l.name = "Layer " + std::to_string(i);
  l.opacity = 0.9f;
  l.rotation = static_cast<float>(i % 7);
  l.element = std::move(e);
  if (i % 3 == 0) {
    l.effects = tpl::Effects{tpl::TextShadow{"#00000080", 1, 0.5f, 0.5f}, std::nullopt};
  }
  return l;
}

// The index picks the kind by its remainder of 6 and also shifts the box. An empty d leaves a
// shape without a path.
tpl::Element element(std::size_t i, std::size_t text_chars, const std::string& d) {
  // Runs from 0 to 0.45, which keeps the box inside the unit square: the right edge reaches at
  // most 0.55 + 0.3 = 0.85.
  const float f = static_cast<float>(i % 10) / 20.0f;
  const tpl::Rect box{0.1f + f, 0.1f + f / 2, 0.3f, 0.2f};
  switch (i % 6) {
    case 0: {
      tpl::PhotoSlot p;
      p.rect = box;
      p.shot = static_cast<std::uint8_t>(1 + i % 4);
      p.radius_mm = 1.5f;
      p.border = tpl::Stroke{"#D4A85C", 0.35f, tpl::StrokeDash::Dashed, std::nullopt, std::nullopt};
      p.crop = tpl::Rect{-0.1f, -0.1f, 1.2f, 1.2f};
      tpl::PhotoAdjust a;
      a.look = "warm";
      a.tone.exposure = 0.3f;
      a.amount = 80;
      p.adjust = a;
      return p;
    }
    case 1: {
      tpl::Shape s;
      s.rect = box;
      s.fill = "#123456";
      s.stroke = tpl::Stroke{"#000000", 0.5f, std::nullopt, std::nullopt, std::nullopt};
      s.gradient = tpl::Gradient{tpl::GradientKind::Linear, 45, {{"#000000", 0}, {"#FFFFFF", 1}}};
      if (!d.empty()) {
        s.shape = tpl::ShapeKind::Path;
        s.path = tpl::ShapePath{d, {0, 0, 1000, 1000}, tpl::PathFit::Contain, false};
      }
      return s;
    }
    case 2: {
      tpl::TextItem t;
      t.text = std::string(text_chars, 'a');
      // Breaks the run of letters into words. A 200-character text gets spaces at 37, 78, 119 and
      // 160, so five words; a 40-character one gets a single space at 37.
      for (std::size_t k = 37; k < t.text.size(); k += 41) t.text[k] = ' ';
      t.rect = box;
      t.size_mm = 4;
      t.color = "#1C1A17";
      t.align = tpl::TextAlign::Center;
      t.tracking = 0.02f;
      t.outline = tpl::Stroke{"#FFFFFF", 0.2f, std::nullopt, std::nullopt, std::nullopt};
      t.highlight = tpl::TextHighlight{"#FFFF00", 0.5f, 1};
      return t;
    }
    case 3:
      return tpl::ImageItem{box,
                            "/pictures/image-" + std::to_string(i) + ".png",
                            tpl::ImageFit::Cover,
                            2,
                            tpl::Rect{0, 0, 1, 1},
                            tpl::PhotoMask::Ellipse};
    case 4:
      return tpl::LogoItem{box, "/pictures/logo.png"};
    default:
      return tpl::FrameItem{"/pictures/frame-" + std::to_string(i) + ".png"};
  }
}

// Goes round photo, shape, text and image. With zero layers it returns just the canvas and
// background, which reader_figures then fills itself.
tpl::Template page(std::size_t layers, std::size_t text_chars, const std::string& d, std::size_t paths) {
  tpl::Template t;
  t.id = "bench";
  t.name = "Bench page";
  // Pixels turned into millimetres: 1080 × 1350 at 300 to the inch is 91.44 × 114.3 mm.
  t.canvas = {1080 * 25.4f / 300, 1350 * 25.4f / 300, 300};
  t.background = tpl::ColorBackground{"#F4EFE6", std::nullopt};
  // A page holds every kind a page may: no logo place or frame, at most 30 images.
  std::size_t with_path = 0;
  std::size_t images = 0;
  for (std::size_t i = 0; i < layers; ++i) {
    std::size_t kind = i % 4;
    // The count rises only on image places, and from the 31st on they become texts. 200 layers
    // thus hold 50 photos, 50 shapes, 30 images and 70 texts.
    if (kind == 3 && ++images > 30) kind = 2;
    // The first shapes get the path until the wanted number is reached; with ten these are layers
    // 1, 5, 9 and on to 37.
    const bool path = kind == 1 && with_path < paths;
    if (path) ++with_path;
    // The element is built from the kind, not from i, so all elements of one kind share a box and,
    // for images, a file name; the text box, for one, starts at 0.2, 0.15.
    t.layers.push_back(layer(i, element(kind, text_chars, path ? d : std::string())));
    t.layers.back().id = "l" + std::to_string(i + 1);
    if (kind == 2) t.layers.back().effects.reset();  // texts carry their own outline and shadow
  }
  return t;
}

// Curves and arcs in viewBox units, about `bytes` long.
std::string path_text(std::size_t bytes) {
  std::string d = "M10 10";
  for (int i = 0;; ++i) {
    // Both coordinates cycle within 10 to 919, so the absolute ones written stay inside the 1000 ×
    // 1000 view box that element declares.
    const int a = 10 + i % 900;
    const int b = 20 + (i * 7) % 900;
    const std::string segment =
        fmt::format(" C{} {} {}.5 {} {} {} A30 20 15 0 1 {} {} q5 -5 10 0", a, b, b, a, a + 3, b + 1, b, a);
    // The only way out of the loop. It returns before a segment that would pass the limit, so the
    // text ends on a whole segment and, for the sizes used here, is never longer than asked.
    if (d.size() + segment.size() > bytes) return d;
    d += segment;
  }
}

// Accepts each event and keeps nothing, so a pass over it costs the parser's own work without
// building a value. Returning true tells the parser to go on.
struct NoopSax : json::Json::json_sax_t {
  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t) override { return true; }
  bool number_unsigned(number_unsigned_t) override { return true; }
  bool number_float(number_float_t, const string_t&) override { return true; }
  bool string(string_t&) override { return true; }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override { return true; }
  bool key(string_t&) override { return true; }
  bool end_object() override { return true; }
  bool start_array(std::size_t) override { return true; }
  bool end_array() override { return true; }
  // False ends the parse at the first error.
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }
};

// The denominator of the ratios, in seconds like the other timings here. Errors come back as a
// discarded value, not as an exception, so the check below is what catches a refused text. Freeing
// the parsed value is part of the time.
double plain_parse(const std::string& text, int runs) {
  return bfx_bench::best_of_warmed(runs, [&] {
    const json::Json value = json::Json::parse(text, nullptr, false);
    need(!value.is_discarded(), "the plain parse refused the text");
  });
}

void reader_figures(int runs) {
  const std::size_t target = bfx_bench::full_or_tiny<std::size_t>(1u << 20, 16u << 10);
  tpl::Template big = page(0, 40, {}, 0);
  std::string text;
  // Adds six layers a round, one of each kind. The text is written again only at every tenth
  // round, 60 layers, as writing it each time would be slow; the size can therefore pass the
  // target by up to one such batch.
  for (std::size_t i = 0; text.size() < target; i += 6) {
    for (std::size_t k = 0; k < 6; ++k) big.layers.push_back(layer(i + k, element(i + k, 40, {})));
    if (big.layers.size() % 60 == 0) text = big.to_text(tpl::Form::Pretty);
  }
  text = big.to_text(tpl::Form::Pretty);
  need(read_template_text(text).has_value(), "the big template did not read");
  // Parsed once outside the timed parts, so the parsed road below counts only the step from value
  // to template.
  const json::Json parsed = json::Json::parse(text);
  const double reference = plain_parse(text, runs);
  const double strict = bfx_bench::best_of_warmed(runs, [&] { need(json::parse(text).has_value(), "strict parse"); });
  const double sax = bfx_bench::best_of_warmed(runs, [&] {
    NoopSax s;
    json::Json::sax_parse(text, &s);
  });
  const double text_road =
      bfx_bench::best_of_warmed(runs, [&] { need(read_template_text(text).has_value(), "text road"); });
  const double value_road =
      bfx_bench::best_of_warmed(runs, [&] { need(tpl::Template::from_json(parsed).has_value(), "parsed road"); });
  fmt::print(
      "template.json {:.2f} MiB, {} layers: text road {:.1f} ms = {:.2f}x the plain parse ({:.1f} ms; strict "
      "json::parse {:.1f} ms, bare SAX {:.1f} ms); parsed road {:.1f} ms = {:.2f}x\n",
      static_cast<double>(text.size()) / (1 << 20), big.layers.size(), text_road * 1e3, text_road / reference,
      reference * 1e3, strict * 1e3, sax * 1e3, value_road * 1e3, value_road / reference);

  // Ends in a comma with the object still open: each text below adds its own layers and must close
  // the object itself.
  const std::string head =
      R"({"id":"t","name":"N","canvas":[101.6,152.4,300],"background":["color","#FFFFFF"],"print":"single",)";
  const std::size_t count = bfx_bench::full_or_tiny<std::size_t>(60000, 600);
  std::string unknown = head + R"("layers":[{"id":"a","kind":"logo","rect":[0,0,1,1])";
  // Five digits keep the keys distinct, k00000 to k59999. The layer object was left open for them,
  // and the line after the loop closes it, the list and the template.
  for (std::size_t i = 0; i < count; ++i) unknown += fmt::format(R"(,"k{:05}":[1,"v"])", i);
  unknown += "}]}";
  std::string repeated = head + R"("layers":[{"id":"a","kind":"logo","rect":[0,0,1,1])";
  for (std::size_t i = 0; i < count; ++i) repeated += R"(,"k":[12345,"vv"])";
  repeated += "}]}";
  const std::string long_text = head + R"("layers":[{"id":"a","kind":"text","rect":[0,0,1,1],"sizeMm":3,)" +
                                R"("color":"#000000","align":"left","tracking":0,"uppercase":false,)" +
                                R"("hideWithLogo":false,"text":")" +
                                std::string(bfx_bench::full_or_tiny<std::size_t>(1000000, 10000), 'x') + "\"}]}";
  // The nesting sits under a key of its own beside an empty layer list. Each piece opens and
  // closes 500 arrays, so with the object and the array around them the depth is 502, however
  // often the piece is repeated.
  std::string nested = head + R"("layers":[],"x":[)";
  while (nested.size() < target) nested += std::string(500, '[') + std::string(500, ']') + ",";
  // A last element is needed after the comma that each piece leaves, or the text would not be
  // valid JSON.
  nested += "0]}";
  struct Hostile {
    const char* name;
    const std::string* text;
  };
  for (const Hostile& h :
       {Hostile{"60,000 unknown keys in a layer", &unknown}, Hostile{"one key 60,000 times", &repeated},
        Hostile{"a 1,000,000-character text", &long_text}, Hostile{"nesting to the limit", &nested}}) {
    // Checked once before the timing, because the timed call throws its result away; a text
    // refused early would otherwise pass for a fast read.
    need(read_template_text(*h.text).has_value(), h.name);
    const double ours = bfx_bench::best_of_warmed(runs, [&] { (void)read_template_text(*h.text); });
    const double ref = plain_parse(*h.text, runs);
    fmt::print("{} ({:.2f} MiB): {:.1f} ms = {:.2f}x the plain parse ({:.1f} ms)\n", h.name,
               static_cast<double>(h.text->size()) / (1 << 20), ours * 1e3, ours / ref, ref * 1e3);
  }
  // Opening brackets alone, never closed. This one has to be refused, and it gets no ratio, as the
  // plain parse is not run on it.
  const std::string bomb = std::string(target, '[');
  const double bomb_time =
      bfx_bench::best_of_warmed(runs, [&] { need(!read_template_text(bomb).has_value(), "bomb refused"); });
  fmt::print("nesting bomb of {:.2f} MiB: refused at the limit in {:.3f} ms ({})\n",
             static_cast<double>(bomb.size()) / (1 << 20), bomb_time * 1e3, read_template_text(bomb).error());

  // The printed line below names this preset 4r-3up, so the index and that label must be changed
  // together if the order of presets() changes.
  const std::string preset = tpl::presets()[3].to_text(tpl::Form::Pretty);
  const json::Json preset_value = json::Json::parse(preset);
  const int reads = bfx_bench::full_or_tiny(20000, 10);
  // One timed pass holds all the reads and is divided by their number: 0.2 s for 20,000 reads is
  // 10 us each.
  const double t_text = bfx_bench::best_of_warmed(1, [&] {
    for (int i = 0; i < reads; ++i) need(read_template_text(preset).has_value(), "preset");
  });
  const double t_value = bfx_bench::best_of_warmed(1, [&] {
    for (int i = 0; i < reads; ++i) need(tpl::Template::from_json(preset_value).has_value(), "preset value");
  });
  fmt::print("4r-3up ({} bytes, pretty): text road {:.2f} us per read, parsed road {:.2f} us per read\n", preset.size(),
             t_text * 1e6 / reads, t_value * 1e6 / reads);
}

// Uses one page with ten long paths and one without, so that the share of the path data in the
// checking can be told from the rest.
void model_figures(int runs) {
  const std::string d = path_text(bfx_bench::full_or_tiny<std::size_t>(16u << 10, 1u << 10));
  const tpl::Template full = page(200, 200, d, 10);
  const tpl::Template no_paths = page(200, 200, {}, 0);
  const std::string compact = full.to_text(tpl::Form::Compact);
  const json::Json value = json::Json::parse(compact);
  std::string out;
  const double reference = bfx_bench::best_of_warmed(runs, [&] { out = json::dump(value); });
  // The ratio is fair only if both writers produce the same bytes, so this is required before the
  // page's own writer is timed.
  need(out == compact, "json::dump wrote other text");
  const double compact_time = bfx_bench::best_of_warmed(runs, [&] {
    // Each pass starts from an empty string. Clearing it, rather than making a new one, lets the
    // memory of earlier passes be used again.
    out.clear();
    full.write(out, tpl::Form::Compact);
  });
  const double pretty_time = bfx_bench::best_of_warmed(runs, [&] {
    out.clear();
    full.write(out, tpl::Form::Pretty);
  });
  fmt::print(
      "200-layer page ({:.0f} KiB compact): compact {:.3f} ms = {:.2f}x json::dump ({:.3f} ms); pretty {:.3f} ms = "
      "{:.2f}x\n",
      static_cast<double>(compact.size()) / 1024, compact_time * 1e3, compact_time / reference, reference * 1e3,
      pretty_time * 1e3, pretty_time / reference);

  // The same numbers through from_chars alone: the floor of any reader of them.
  std::vector<std::pair<std::size_t, std::size_t>> spans;
  // Finds where the numbers lie before the timing starts, so the loop below pays for conversion
  // alone. A minus sign can only begin a span, and spans are half open: "20.5" and "-5" are one
  // each. That is enough for path_text, which writes no exponents.
  for (std::size_t i = 0; i < d.size();) {
    const char c = d[i];
    if ((c >= '0' && c <= '9') || c == '-' || c == '.') {
      std::size_t j = i + 1;
      while (j < d.size() && ((d[j] >= '0' && d[j] <= '9') || d[j] == '.')) ++j;
      spans.emplace_back(i, j);
      i = j;
    } else {
      ++i;
    }
  }
  // The sum is used in the last print of this function, so the compiler can't drop the conversions
  // as work without a result.
  double sum = 0;
  // One pass is short, so 20 times as many are made, 140 in a full run, to give the best time a
  // fair chance.
  const double floor_time = bfx_bench::best_of_warmed(runs * 20, [&] {
    for (const auto& [a, b] : spans) {
      double v = 0;
      std::from_chars(d.data() + a, d.data() + b, v);
      sum += v;
    }
  });
  std::size_t elements = 0;
  const double path_time = bfx_bench::best_of_warmed(runs * 20, [&] {
    auto r = bfx_core::booth::path_data::parse(d);
    need(r.has_value(), "path data");
    elements = r->size();
  });
  fmt::print(
      "path_data::parse of {} bytes ({} numbers, {} elements): {:.1f} us = {:.2f}x a from_chars loop ({:.1f} us)\n",
      d.size(), spans.size(), elements, path_time * 1e6, path_time / floor_time, floor_time * 1e6);

  const std::string no_paths_text = no_paths.to_text(tpl::Form::Compact);
  const double read_plain =
      bfx_bench::best_of_warmed(runs * 5, [&] { need(read_template_text(no_paths_text).has_value(), "read"); });
  // Both pages must be valid before they are timed. This first check throws the validator's own
  // text, which says more than the fixed word in the timed calls.
  for (const tpl::Template* t : {&no_paths, &full}) {
    if (auto r = t->validate_with(tpl::PAGE_LIMITS); !r) throw std::runtime_error(r.error().text());
  }
  const double check_plain =
      bfx_bench::best_of_warmed(runs, [&] { need(no_paths.validate_with(tpl::PAGE_LIMITS).has_value(), "valid"); });
  // Reads the page with its paths, so each check is set against the read of the same page.
  const double read_full =
      bfx_bench::best_of_warmed(runs * 5, [&] { need(read_template_text(compact).has_value(), "read"); });
  const double check_full =
      bfx_bench::best_of_warmed(runs * 5, [&] { need(full.validate_with(tpl::PAGE_LIMITS).has_value(), "valid"); });
  fmt::print(
      "validate_with(PAGE_LIMITS): without paths {:.1f} us = {:.2f}x the read from text ({:.1f} us); with ten "
      "paths {:.1f} us = {:.2f}x ({:.1f} us)\n",
      check_plain * 1e6, check_plain / read_plain, read_plain * 1e6, check_full * 1e6, check_full / read_full,
      read_full * 1e6);

  const int calls = bfx_bench::full_or_tiny(20000, 10);
  std::size_t layers = 0;
  // A single pass over all the calls, as with the preset reads; adding up the sizes gives the
  // returned lists a use.
  const double presets_time = bfx_bench::best_of_warmed(1, [&] {
    for (int i = 0; i < calls; ++i) layers += tpl::presets().size();
  });
  fmt::print("presets(): {:.2f} us per call ({} templates)\n", presets_time * 1e6 / calls,
             layers + static_cast<std::size_t>(sum > 0));
}

}  // namespace

int main() {
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  const int runs = bfx_bench::full_or_tiny(7, 1);
  fmt::print("booth template bench, one core\n");
  reader_figures(runs);
  model_figures(runs);
  return 0;
}
