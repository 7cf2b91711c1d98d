// The template's JSON: one walk over the records writes both forms, which
// differ only in white space. Keys follow the records' field order; a key is
// left out only where its record says so (a value "omitted when 0" is tested
// with float equality, so -0 is left out and NaN is written, as null).
#include <charconv>
#include <cmath>

#include "core/booth/template.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::booth::tpl {

bool AdjustTone::all_zero() const {
  return temperature == 0 && tint == 0 && exposure == 0 && contrast == 0 && highlights == 0 && shadows == 0 &&
         whites == 0 && blacks == 0 && vibrance == 0 && saturation == 0;
}

namespace {

class Writer {
 public:
  Writer(std::string& out, Form form) : out_(out), pretty_(form == Form::Pretty) {}

  void begin_object() { open('{'); }
  void end_object() { close('}'); }
  void begin_array() { open('['); }
  void end_array() { close(']'); }

  void key(std::string_view k) {
    separate();
    out_ += '"';
    out_.append(k);
    out_ += pretty_ ? "\": " : "\":";
  }
  // Before each element of an array.
  void item() { separate(); }

  void null() { out_.append("null"); }
  void boolean(bool b) { out_.append(b ? "true" : "false"); }
  void integer(std::int64_t i) {
    char buffer[24];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, i);
    out_.append(buffer, end);
  }
  void f32(float f) {
    if (!std::isfinite(f)) {
      null();
      return;
    }
    char buffer[32];
    auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, f);
    out_.append(buffer, end);
    bool plain_whole = true;
    for (char* p = buffer; p != end; ++p) {
      if (*p == '.' || *p == 'e') plain_whole = false;
    }
    if (plain_whole) out_.append(".0");
  }
  void string(std::string_view s);

 private:
  void open(char c) {
    out_ += c;
    counts_.push_back(0);
  }
  void close(char c) {
    const bool any = counts_.back() > 0;
    counts_.pop_back();
    if (pretty_ && any) newline();
    out_ += c;
  }
  void separate() {
    if (counts_.back()++ > 0) out_ += ',';
    if (pretty_) newline();
  }
  void newline() {
    out_ += '\n';
    out_.append(counts_.size() * 2, ' ');
  }

  std::string& out_;
  bool pretty_;
  std::vector<std::size_t> counts_;
};

void Writer::string(std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out_ += '"';
  std::size_t run = 0;  // start of the bytes not yet copied
  for (std::size_t i = 0; i < s.size();) {
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c != '"' && c != '\\' && c < 0x80) {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const auto d = util::decode_utf8(s, i);
      if (!d.valid) {
        // Bytes that are not UTF-8 (a record built in code): the
        // replacement character keeps the output valid JSON.
        out_.append(s.substr(run, i - run));
        out_.append("\xEF\xBF\xBD");
        i += d.length;
        run = i;
      } else {
        i += d.length;
      }
      continue;
    }
    out_.append(s.substr(run, i - run));
    switch (c) {
      case '"':
        out_.append("\\\"");
        break;
      case '\\':
        out_.append("\\\\");
        break;
      case '\n':
        out_.append("\\n");
        break;
      case '\r':
        out_.append("\\r");
        break;
      case '\t':
        out_.append("\\t");
        break;
      case '\b':
        out_.append("\\b");
        break;
      case '\f':
        out_.append("\\f");
        break;
      default:
        out_.append("\\u00");
        out_ += kHex[c >> 4];
        out_ += kHex[c & 15];
    }
    ++i;
    run = i;
  }
  out_.append(s.substr(run));
  out_ += '"';
}

template <std::size_t N>
void enum_word(Writer& w, const std::array<std::string_view, N>& names, std::size_t i) {
  w.string(names[i]);
}

void rect(Writer& w, const Rect& r) {
  w.begin_object();
  w.key("x");
  w.f32(r.x);
  w.key("y");
  w.f32(r.y);
  w.key("w");
  w.f32(r.w);
  w.key("h");
  w.f32(r.h);
  w.end_object();
}

void opt_rect(Writer& w, const std::optional<Rect>& r) {
  if (r) {
    rect(w, *r);
  } else {
    w.null();
  }
}

void opt_string(Writer& w, const std::optional<std::string>& s) {
  if (s) {
    w.string(*s);
  } else {
    w.null();
  }
}

void photo_ref(Writer& w, const PhotoRef& p) {
  w.begin_object();
  w.key("id");
  w.integer(p.id);
  w.end_object();
}

void gradient(Writer& w, const Gradient& g) {
  w.begin_object();
  w.key("kind");
  enum_word(w, kGradientKindNames, static_cast<std::size_t>(g.kind));
  w.key("angle");
  w.f32(g.angle);
  w.key("stops");
  w.begin_array();
  for (const auto& stop : g.stops) {
    w.item();
    w.begin_object();
    w.key("color");
    w.string(stop.color);
    w.key("at");
    w.f32(stop.at);
    w.end_object();
  }
  w.end_array();
  w.end_object();
}

void stroke(Writer& w, const Stroke& s) {
  w.begin_object();
  w.key("color");
  w.string(s.color);
  w.key("widthMm");
  w.f32(s.width_mm);
  if (s.dash) {
    w.key("dash");
    enum_word(w, kStrokeDashNames, static_cast<std::size_t>(*s.dash));
  }
  if (s.cap) {
    w.key("cap");
    enum_word(w, kStrokeCapNames, static_cast<std::size_t>(*s.cap));
  }
  if (s.join) {
    w.key("join");
    enum_word(w, kStrokeJoinNames, static_cast<std::size_t>(*s.join));
  }
  w.end_object();
}

void opt_stroke(Writer& w, const std::optional<Stroke>& s) {
  if (s) {
    stroke(w, *s);
  } else {
    w.null();
  }
}

void shadow(Writer& w, const TextShadow& s) {
  w.begin_object();
  w.key("color");
  w.string(s.color);
  w.key("blurMm");
  w.f32(s.blur_mm);
  w.key("xMm");
  w.f32(s.x_mm);
  w.key("yMm");
  w.f32(s.y_mm);
  w.end_object();
}

void background(Writer& w, const Background& b) {
  w.begin_object();
  w.key("kind");
  enum_word(w, kBackgroundKindNames, b.index());
  if (const auto* c = std::get_if<ColorBackground>(&b)) {
    w.key("color");
    w.string(c->color);
    if (c->gradient) {
      w.key("gradient");
      gradient(w, *c->gradient);
    }
  } else {
    const auto& i = std::get<ImageBackground>(b);
    w.key("path");
    w.string(i.path);
    w.key("rect");
    opt_rect(w, i.rect);
    w.key("color");
    opt_string(w, i.color);
  }
  w.end_object();
}

void backdrop(Writer& w, const Backdrop& b) {
  w.begin_object();
  w.key("photo");
  photo_ref(w, b.photo);
  if (b.crop) {
    w.key("crop");
    rect(w, *b.crop);
  }
  if (b.blur_mm != 0) {
    w.key("blurMm");
    w.f32(b.blur_mm);
  }
  if (b.dim != 0) {
    w.key("dim");
    w.f32(b.dim);
  }
  w.end_object();
}

void tone(Writer& w, const AdjustTone& t) {
  const float values[] = {t.temperature, t.tint,   t.exposure, t.contrast, t.highlights,
                          t.shadows,     t.whites, t.blacks,   t.vibrance, t.saturation};
  w.begin_object();
  for (std::size_t i = 0; i < kAdjustToneKeys.size(); ++i) {
    if (values[i] == 0) continue;
    w.key(kAdjustToneKeys[i]);
    w.f32(values[i]);
  }
  w.end_object();
}

void adjust(Writer& w, const PhotoAdjust& a) {
  w.begin_object();
  if (a.look) {
    w.key("look");
    w.string(*a.look);
  }
  if (!a.tone.all_zero()) {
    w.key("tone");
    tone(w, a.tone);
  }
  if (a.lut) {
    w.key("lut");
    w.begin_object();
    w.key("id");
    w.string(a.lut->id);
    w.key("amount");
    w.f32(a.lut->amount);
    w.end_object();
  }
  if (a.amount != 100) {
    w.key("amount");
    w.f32(a.amount);
  }
  if (!a.manual.all_zero()) {
    w.key("manual");
    tone(w, a.manual);
  }
  const std::pair<std::string_view, float> sliders[] = {
      {"brightness", a.brightness}, {"contrast", a.contrast}, {"saturation", a.saturation}, {"warmth", a.warmth}};
  for (const auto& [k, v] : sliders) {
    if (v == 0) continue;
    w.key(k);
    w.f32(v);
  }
  w.end_object();
}

void element(Writer& w, const PhotoSlot& p) {
  w.key("rect");
  rect(w, p.rect);
  w.key("shot");
  w.integer(p.shot);
  w.key("radiusMm");
  w.f32(p.radius_mm);
  w.key("mask");
  enum_word(w, kPhotoMaskNames, static_cast<std::size_t>(p.mask));
  w.key("border");
  opt_stroke(w, p.border);
  if (p.photo) {
    w.key("photo");
    photo_ref(w, *p.photo);
  }
  if (p.crop) {
    w.key("crop");
    rect(w, *p.crop);
  }
  if (p.cutout) {
    w.key("cutout");
    w.boolean(true);
  }
  if (p.adjust) {
    w.key("adjust");
    adjust(w, *p.adjust);
  }
}

void element(Writer& w, const Shape& s) {
  w.key("rect");
  rect(w, s.rect);
  w.key("shape");
  enum_word(w, kShapeKindNames, static_cast<std::size_t>(s.shape));
  w.key("fill");
  opt_string(w, s.fill);
  w.key("stroke");
  opt_stroke(w, s.stroke);
  w.key("radiusMm");
  w.f32(s.radius_mm);
  if (s.path) {
    w.key("path");
    w.begin_object();
    w.key("d");
    w.string(s.path->d);
    w.key("viewBox");
    rect(w, s.path->view_box);
    if (s.path->fit != PathFit::Contain) {
      w.key("fit");
      enum_word(w, kPathFitNames, static_cast<std::size_t>(s.path->fit));
    }
    if (s.path->even_odd) {
      w.key("evenOdd");
      w.boolean(true);
    }
    w.end_object();
  }
  if (s.gradient) {
    w.key("gradient");
    gradient(w, *s.gradient);
  }
  if (s.start_marker) {
    w.key("startMarker");
    enum_word(w, kLineEndNames, static_cast<std::size_t>(*s.start_marker));
  }
  if (s.end_marker) {
    w.key("endMarker");
    enum_word(w, kLineEndNames, static_cast<std::size_t>(*s.end_marker));
  }
}

void element(Writer& w, const TextItem& t) {
  w.key("text");
  w.string(t.text);
  w.key("rect");
  rect(w, t.rect);
  w.key("font");
  w.string(t.font);
  w.key("weight");
  w.integer(t.weight);
  w.key("italic");
  w.boolean(t.italic);
  w.key("sizeMm");
  w.f32(t.size_mm);
  w.key("lineHeight");
  w.f32(t.line_height);
  w.key("color");
  w.string(t.color);
  w.key("align");
  enum_word(w, kTextAlignNames, static_cast<std::size_t>(t.align));
  w.key("valign");
  enum_word(w, kTextVAlignNames, static_cast<std::size_t>(t.valign));
  w.key("tracking");
  w.f32(t.tracking);
  w.key("uppercase");
  w.boolean(t.uppercase);
  w.key("hideWithLogo");
  w.boolean(t.hide_with_logo);
  w.key("outline");
  opt_stroke(w, t.outline);
  w.key("shadow");
  if (t.shadow) {
    shadow(w, *t.shadow);
  } else {
    w.null();
  }
  if (t.justify) {
    w.key("justify");
    w.boolean(true);
  }
  if (t.highlight) {
    w.key("highlight");
    w.begin_object();
    w.key("color");
    w.string(t.highlight->color);
    w.key("paddingMm");
    w.f32(t.highlight->padding_mm);
    w.key("radiusMm");
    w.f32(t.highlight->radius_mm);
    w.end_object();
  }
  if (t.curve != 0) {
    w.key("curve");
    w.f32(t.curve);
  }
}

void element(Writer& w, const ImageItem& i) {
  w.key("rect");
  rect(w, i.rect);
  w.key("path");
  w.string(i.path);
  w.key("fit");
  enum_word(w, kImageFitNames, static_cast<std::size_t>(i.fit));
  w.key("radiusMm");
  w.f32(i.radius_mm);
  if (i.crop) {
    w.key("crop");
    rect(w, *i.crop);
  }
  if (i.mask != PhotoMask::Rect) {
    w.key("mask");
    enum_word(w, kPhotoMaskNames, static_cast<std::size_t>(i.mask));
  }
}

void element(Writer& w, const LogoItem& l) {
  w.key("rect");
  rect(w, l.rect);
  w.key("image");
  opt_string(w, l.image);
}

void element(Writer& w, const FrameItem& f) {
  w.key("path");
  w.string(f.path);
}

void layer(Writer& w, const Layer& l) {
  w.begin_object();
  w.key("id");
  w.string(l.id);
  w.key("name");
  opt_string(w, l.name);
  w.key("hidden");
  w.boolean(l.hidden);
  w.key("locked");
  w.boolean(l.locked);
  w.key("opacity");
  w.f32(l.opacity);
  w.key("rotation");
  w.f32(l.rotation);
  w.key("flipX");
  w.boolean(l.flip_x);
  w.key("flipY");
  w.boolean(l.flip_y);
  if (l.group) {
    w.key("group");
    w.string(*l.group);
  }
  if (l.effects) {
    w.key("effects");
    w.begin_object();
    if (l.effects->shadow) {
      w.key("shadow");
      shadow(w, *l.effects->shadow);
    }
    if (l.effects->outline) {
      w.key("outline");
      stroke(w, *l.effects->outline);
    }
    w.end_object();
  }
  w.key("kind");
  enum_word(w, kElementKindNames, l.element.index());
  std::visit([&](const auto& e) { element(w, e); }, l.element);
  w.end_object();
}

}  // namespace

void Template::write(std::string& out, Form form) const {
  Writer w(out, form);
  w.begin_object();
  w.key("id");
  w.string(id);
  w.key("name");
  w.string(name);
  w.key("canvas");
  w.begin_object();
  w.key("widthMm");
  w.f32(canvas.width_mm);
  w.key("heightMm");
  w.f32(canvas.height_mm);
  w.key("dpi");
  w.integer(canvas.dpi);
  w.end_object();
  w.key("background");
  tpl::background(w, background);
  if (backdrop) {
    w.key("backdrop");
    tpl::backdrop(w, *backdrop);
  }
  w.key("layers");
  w.begin_array();
  for (const auto& l : layers) {
    w.item();
    layer(w, l);
  }
  w.end_array();
  w.key("print");
  enum_word(w, kPrintLayoutNames, static_cast<std::size_t>(print));
  w.end_object();
}

std::string Template::to_text(Form form) const {
  std::string out;
  write(out, form);
  return out;
}

}  // namespace bfx_core::booth::tpl
