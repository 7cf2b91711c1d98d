/*
 * Draws a text, a logo or both onto 8-bit RGB pictures. The options are brought into range first;
 * create() then loads the logo, or reuses the last one loaded, and gives an empty optional when
 * the mark is off. apply() sizes one box from the aspect ratios of both parts, places it by anchor
 * and margin, and blends the logo, then the text's shadow, then the text. Measuring and drawing
 * text share one font face behind a mutex, and the logo cache has a mutex of its own.
 */
#include "core/export/watermark.hpp"

#include <ft2build.h>
#include FT_FREETYPE_H
#include FT_ADVANCES_H
#include <fmt/format.h>
#include <png.h>
#include <sys/stat.h>

#include <algorithm>
#include <cmath>
#include <fstream>
#include <iterator>
#include <mutex>

#include "core/export/font_data.hpp"
#include "core/i18n.hpp"
#include "core/imaging/resize.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::exports::watermark {

namespace fs = std::filesystem;
using i18n::tr;
using json::Json;

namespace {

// The font, parsed once; FreeType faces are not shared between threads, so
// every use holds the mutex (setting a line of text is short).
struct Font {
  FT_Library library = nullptr;
  FT_Face face = nullptr;
  std::mutex mutex;
  // In font units. The descender is negative below the baseline, so ascender - descender is the
  // line height.
  float ascender = 0, descender = 0;
};

Font& font() {
  static Font* f = [] {
    // FreeType reads from the given memory as long as the face exists, so font_bytes() must refer
    // to storage that outlives this function.
    auto* out = new Font;  // lives for the process
    const auto bytes = font_bytes();
    if (FT_Init_FreeType(&out->library) != 0 ||
        FT_New_Memory_Face(out->library, bytes.data(), static_cast<FT_Long>(bytes.size()), 0, &out->face) != 0) {
      std::abort();  // the built-in font always parses; anything else is a broken build
    }
    out->ascender = static_cast<float>(out->face->ascender);
    out->descender = static_cast<float>(out->face->descender);
    return out;
  }();
  return *f;
}

// The result is in unscaled font units, so callers multiply it by their pixels per unit.
float kerning(FT_Face face, FT_UInt left, FT_UInt right) {
  if (!FT_HAS_KERNING(face)) return 0;
  FT_Vector k{};
  if (FT_Get_Kerning(face, left, right, FT_KERNING_UNSCALED, &k) != 0) return 0;
  return static_cast<float>(k.x);
}

float advance(FT_Face face, FT_UInt glyph) {
  FT_Fixed a = 0;
  // FT_LOAD_NO_SCALE gives font units whatever character size apply() last set on the face, so
  // measuring doesn't depend on earlier drawing.
  if (FT_Get_Advance(face, glyph, FT_LOAD_NO_SCALE, &a) != 0) return 0;
  return static_cast<float>(a);
}

// The caller must hold f.mutex. s is pixels per font unit, chosen so that ascender to descender
// spans exactly px.
TextSize measure_locked(Font& f, const std::u32string& text, float px) {
  const float s = px / (f.ascender - f.descender);
  float width = 0;
  FT_UInt previous = 0;
  for (std::size_t i = 0; i < text.size(); ++i) {
    const FT_UInt glyph = FT_Get_Char_Index(f.face, text[i]);
    if (i > 0) width += s * kerning(f.face, previous, glyph);
    width += s * advance(f.face, glyph);
    previous = glyph;
  }
  return {width, f.ascender * s - f.descender * s, f.ascender * s};
}

// Stops at 0 where unsigned subtraction would wrap: 3 - 5 gives 0, not 4294967294.
std::uint32_t sat_sub(std::uint32_t a, std::uint32_t b) { return b > a ? 0 : a - b; }
std::uint32_t to_u32(float v) {
  // Written as a negation so that NaN also ends up here. Casting NaN, a negative or a too large
  // float would be undefined.
  if (!(v > 0)) return 0;
  if (v >= 4294967295.0f) return 4294967295u;
  return static_cast<std::uint32_t>(v);
}

std::string logo_name(const fs::path& path) {
  const std::string name = path.filename().string();
  // A path such as /a/.. has no useful last part, so the whole path is named instead.
  if (!name.empty() && name != "." && name != "..") return util::to_valid_utf8(name);
  return util::to_valid_utf8(path.string());
}

// A cache of one logo, valid while path, modification time and size all match. The shared pointer
// keeps a logo alive for its Watermarker after another has replaced it here.
struct LastLogo {
  std::mutex mutex;
  fs::path path;
  std::optional<std::pair<std::int64_t, std::int64_t>> mtime;
  std::uint64_t size = 0;
  std::shared_ptr<const Logo> logo;
};
LastLogo& last_logo() {
  static LastLogo last;
  return last;
}

// The logo at lw × lh: Lanczos (support 3) on premultiplied samples.
Logo resampled(const Logo& logo, std::uint32_t lw, std::uint32_t lh) {
  if (logo.width == lw && logo.height == lh) return logo;
  // convolve() takes RGB pictures, so alpha travels as a grey picture of its own and is read back
  // from its first channel.
  imaging::RgbPicture colour{logo.width, logo.height, {}}, alpha{logo.width, logo.height, {}};
  const std::size_t n = std::size_t{logo.width} * logo.height;
  colour.pixels.resize(n * 3);
  alpha.pixels.resize(n * 3);
  for (std::size_t i = 0; i < n; ++i) {
    const unsigned a = logo.rgba[i * 4 + 3];
    for (int c = 0; c < 3; ++c) {
      // Weighting by alpha keeps the hidden colour of transparent pixels from bleeding into the
      // edges. The 127 rounds to nearest: 200 at alpha 128 becomes 100.
      colour.pixels[i * 3 + c] = static_cast<std::uint8_t>((logo.rgba[i * 4 + c] * a + 127) / 255);
      alpha.pixels[i * 3 + c] = static_cast<std::uint8_t>(a);
    }
  }
  using imaging::resize::Filter;
  auto c = imaging::resize::convolve(colour, lw, lh, Filter::Lanczos3);
  auto a = imaging::resize::convolve(alpha, lw, lh, Filter::Lanczos3);
  Logo out{lw, lh, std::vector<std::uint8_t>(std::size_t{lw} * lh * 4)};
  for (std::size_t i = 0; i < std::size_t{lw} * lh; ++i) {
    const unsigned av = a.pixels[i * 3];
    out.rgba[i * 4 + 3] = static_cast<std::uint8_t>(av);
    for (int k = 0; k < 3; ++k) {
      // Undoes the weighting. Lanczos can overshoot and leave a colour above its alpha: 130 at
      // alpha 128 would give 259, hence the cap at 255. Alpha 0 is kept from dividing.
      out.rgba[i * 4 + k] =
          av == 0 ? 0 : static_cast<std::uint8_t>(std::min(255u, (c.pixels[i * 3 + k] * 255u + av / 2) / av));
    }
  }
  return out;
}

std::uint8_t blend(float old, float t, float colour) {
  // Old 90 with colour 255 at t 0.5 gives 172.5, stored as 173.
  return static_cast<std::uint8_t>(std::clamp(std::round(colour * t + old * (1 - t)), 0.0f, 255.0f));
}

// Blurs rows into tmp, then columns back into v. The divisor stays 2r + 1 at the borders, so the
// outside counts as zero and the mask fades there.
void box_blur(std::vector<float>& v, std::uint32_t w, std::uint32_t h, int r) {
  std::vector<float> tmp(v.size());
  const float div = static_cast<float>(2 * r + 1);
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      float sum = 0;
      for (int d = -r; d <= r; ++d) {
        const std::int64_t xx = std::int64_t{x} + d;
        if (xx >= 0 && xx < w) sum += v[std::size_t{y} * w + static_cast<std::size_t>(xx)];
      }
      tmp[std::size_t{y} * w + x] = sum / div;
    }
  }
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      float sum = 0;
      for (int d = -r; d <= r; ++d) {
        const std::int64_t yy = std::int64_t{y} + d;
        if (yy >= 0 && yy < h) sum += tmp[static_cast<std::size_t>(yy) * w + x];
      }
      v[std::size_t{y} * w + x] = sum / div;
    }
  }
}

}  // namespace

WatermarkOptions WatermarkOptions::sanitized() const {
  WatermarkOptions o = *this;
  std::size_t i = 0;
  // n counts characters and i bytes, so the cut never splits a character. The minimum step of 1
  // keeps the loop moving if a decode reports length 0.
  for (std::size_t n = 0; i < o.text.size() && n < 200; ++n)
    i += std::max<std::size_t>(1, util::decode_utf8(o.text, i).length);
  o.text = std::string(util::trim_white_space(std::string_view(o.text).substr(0, i)));
  // A blank path counts as no logo; any other path keeps its spaces, which may belong to the file
  // name.
  if (o.logo_path && util::trim_white_space(*o.logo_path).empty()) o.logo_path.reset();
  // std::clamp would pass NaN through, so non-finite values take the default instead.
  auto fix = [](float v, float def, float lo, float hi) { return std::isfinite(v) ? std::clamp(v, lo, hi) : def; };
  o.margin = fix(o.margin, 3, 0, 20);
  o.size = fix(o.size, 20, 2, 100);
  o.opacity = fix(o.opacity, 70, 5, 100);
  return o;
}

Json WatermarkOptions::to_json() const { return json_table().write(*this); }

std::expected<WatermarkOptions, std::string> WatermarkOptions::from_json(const Json& value) {
  return json_table().read(value);
}

TextSize measure(const std::string& text, float px) {
  Font& f = font();
  // std::mutex is not recursive: code that already holds it must call measure_locked(), as apply()
  // does while drawing.
  std::lock_guard lock(f.mutex);
  return measure_locked(f, util::to_scalars(text), px);
}

Result<Logo> load_logo(const fs::path& path) {
  const std::string name = logo_name(path);
  if (!path.string().starts_with("/")) {
    return fail(CoreError::invalid_input(fmt::format(
        fmt::runtime(tr("The logo path {} is not absolute.", "Lokasi logo {} tidak lengkap (bukan path absolut).")),
        name)));
  }
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return fail(CoreError::io_errno(path, errno));
  if (!S_ISREG(st.st_mode)) {
    return fail(CoreError::invalid_input(fmt::format(fmt::runtime(tr("{} is not a file.", "{} bukan berkas.")), name)));
  }
  // 20 × 1024 × 1024 bytes; a file of exactly that size is still accepted.
  if (st.st_size > 20'971'520) {
    return fail(CoreError::invalid_input(fmt::format(
        fmt::runtime(tr("The logo {} is larger than {} MB.", "Logo {} lebih besar dari {} MB.")), name, 20)));
  }
  std::ifstream in(path, std::ios::binary);
  // The stream may fail without setting errno, so EIO stands in for zero.
  if (!in) return fail(CoreError::io_errno(path, errno ? errno : EIO));
  std::vector<std::uint8_t> data((std::istreambuf_iterator<char>(in)), {});
  if (in.bad()) return fail(CoreError::io_errno(path, EIO));
  static constexpr std::uint8_t kSignature[] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (data.size() < 8 || !std::equal(std::begin(kSignature), std::end(kSignature), data.begin())) {
    return fail(CoreError::invalid_input(
        fmt::format(fmt::runtime(tr("{} is not a PNG image. Choose a PNG logo (transparency is kept).",
                                    "{} bukan gambar PNG. Pilih logo PNG (transparansi dipertahankan).")),
                    name)));
  }
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  if (!png_image_begin_read_from_memory(&image, data.data(), data.size())) {
    const std::string message = image.message;
    png_image_free(&image);
    return fail(CoreError::decode(fmt::format("{}: {}", name, message)));
  }
  // Checked on the header alone, before the pixel buffer exists. The limit caps that buffer at
  // 8192 × 8192 × 4 bytes, or 256 MB.
  if (image.width < 1 || image.width > 8192 || image.height < 1 || image.height > 8192) {
    const auto w = image.width, h = image.height;
    png_image_free(&image);
    return fail(CoreError::invalid_input(fmt::format(
        fmt::runtime(tr("The logo {} is {} \u00d7 {} pixels; use at most {} pixels per side.",
                        "Logo {} berukuran {} \u00d7 {} piksel; gunakan paling banyak {} piksel per sisi.")),
        name, w, h, 8192)));
  }
  // Has to be set before PNG_IMAGE_SIZE, which computes from it. It also makes libpng convert
  // other colour types to 8-bit RGBA.
  image.format = PNG_FORMAT_RGBA;
  Logo logo{image.width, image.height, std::vector<std::uint8_t>(PNG_IMAGE_SIZE(image))};
  if (!png_image_finish_read(&image, nullptr, logo.rgba.data(), 0, nullptr)) {
    const std::string message = image.message;
    png_image_free(&image);
    return fail(CoreError::decode(fmt::format("{}: {}", name, message)));
  }
  return logo;
}

Result<std::optional<Watermarker>> Watermarker::create(const WatermarkOptions& given) {
  const WatermarkOptions options = given.sanitized();
  if (!options.enabled) return std::optional<Watermarker>();
  Watermarker w;
  w.options_ = options;
  if (options.logo_path) {
    const fs::path path(*options.logo_path);
    struct stat st {};
    // The stamp is taken before the file is read. If the file is replaced in between, the cache
    // holds the older stamp and the next create() loads again.
    if (::stat(path.c_str(), &st) != 0) return fail(CoreError::io_errno(path, errno));
    const std::pair<std::int64_t, std::int64_t> mtime{st.st_mtim.tv_sec, st.st_mtim.tv_nsec};
    const auto size = static_cast<std::uint64_t>(st.st_size);
    LastLogo& last = last_logo();
    {
      std::lock_guard lock(last.mutex);
      if (last.logo && last.path == path && last.mtime == mtime && last.size == size) w.logo_ = last.logo;
    }
    if (!w.logo_) {
      // Decoding runs without the lock, so other threads aren't held up. Two may decode the same
      // file; the later one to finish stays cached.
      auto loaded = load_logo(path);
      if (!loaded) return fail(loaded.error());
      auto shared = std::make_shared<const Logo>(std::move(*loaded));
      std::lock_guard lock(last.mutex);
      last.path = path;
      last.mtime = mtime;
      last.size = size;
      last.logo = shared;
      w.logo_ = std::move(shared);
    }
  }
  // The text is already trimmed, so one of spaces counts as none here.
  if (!options.text.empty()) w.text_ = options.text;
  if (!w.text_ && !w.logo_) {
    return fail(
        CoreError::invalid_input(tr("The watermark needs text or a logo. Add one, or switch the watermark off.",
                                    "Watermark memerlukan teks atau logo. Tambahkan salah satunya, atau matikan "
                                    "watermark.")));
  }
  return std::optional<Watermarker>(std::move(w));
}

void Watermarker::apply(imaging::RgbPicture& picture) const {
  const std::uint32_t w = picture.width, h = picture.height;
  if (w == 0 || h == 0 || !picture.well_formed()) return;
  const float opacity = options_.opacity / 100.0f;
  // The margin is a share of the longer side and is used on both axes: 3 % of 400 × 300 is 12 px.
  const auto m = static_cast<std::uint32_t>(std::round(static_cast<float>(std::max(w, h)) * options_.margin / 100.0f));
  const TextSize at100 = text_ ? measure(*text_, 100.0f) : TextSize{};
  const float a_text = text_ ? at100.width / std::max(at100.height, 1.0f) : 0.0f;
  const float a_logo =
      logo_ ? static_cast<float>(logo_->width) / static_cast<float>(std::max<std::uint32_t>(logo_->height, 1)) : 0.0f;
  const float gap = (text_ && logo_) ? 0.3f : 0.0f;
  // Width over height of the whole mark, gap included. R is the height at which the mark is size
  // percent of the picture's width: size 20 on 400 px with A = 2 gives 40.
  const float A = a_text + a_logo + gap;
  const float fw = static_cast<float>(w), fh = static_cast<float>(h);
  const float R = (options_.size / 100.0f) * fw / std::max(A, 0.001f);
  const float avail_w = std::max(fw - 2.0f * static_cast<float>(m), 0.1f * fw);
  const float avail_h = std::max(fh - 2.0f * static_cast<float>(m), 0.1f * fh);
  // Shrinks the mark to fit between the margins, and never enlarges it. On 1000 × 100 with R =
  // 500, A = 2 and a margin of 30, the 40 px left in height give Rp = 40.
  const float Rp = R * std::min({1.0f, avail_h / R, avail_w / (A * R)});
  const std::uint32_t H = std::max<std::uint32_t>(to_u32(std::round(Rp)), 1);
  const std::uint32_t W = std::max<std::uint32_t>(to_u32(std::round(A * Rp)), 1);
  std::uint32_t x = 0, y = 0;
  // Anchors count row by row, three to a row: 5 is column 2, row 1, the middle of the right edge.
  const int column = static_cast<int>(options_.anchor) % 3, row = static_cast<int>(options_.anchor) / 3;
  // The margin gives way before the mark leaves the picture. With w = 100, W = 95 and m = 10, left
  // gives 5 and right gives 0.
  x = column == 0 ? std::min(sat_sub(w, W), m) : column == 1 ? sat_sub(w, W) / 2 : sat_sub(sat_sub(w, W), m);
  y = row == 0 ? std::min(sat_sub(h, H), m) : row == 1 ? sat_sub(h, H) / 2 : sat_sub(sat_sub(h, H), m);
  std::uint8_t* px = picture.pixels.data();

  if (logo_) {
    const std::uint32_t lw = std::max<std::uint32_t>(to_u32(std::round(a_logo * Rp)), 1);
    const Logo drawn = resampled(*logo_, lw, H);
    for (std::uint32_t r = 0; r < drawn.height; ++r) {
      const std::uint64_t ty = std::uint64_t{y} + r;
      if (ty >= h) break;
      for (std::uint32_t c = 0; c < drawn.width; ++c) {
        const std::uint64_t tx = std::uint64_t{x} + c;
        if (tx >= w) break;
        const std::uint8_t* lp = &drawn.rgba[(std::size_t{r} * drawn.width + c) * 4];
        if (lp[3] == 0) continue;
        const float t = std::clamp(static_cast<float>(lp[3]) / 255.0f * opacity, 0.0f, 1.0f);
        std::uint8_t* p = px + (ty * w + tx) * 3;
        for (int k = 0; k < 3; ++k) p[k] = blend(p[k], t, lp[k]);
      }
    }
  }

  if (!text_) return;
  const float line = Rp * 100.0f / std::max(at100.height, 1.0f);
  // Too small to draw; a logo has already been blended by now and stays.
  if (line < 1.0f) return;
  const float text_colour = options_.color == WatermarkColor::White ? 255.0f : 0.0f;
  const float shadow_colour = 255.0f - text_colour;
  const int d = std::max(static_cast<int>(std::round(0.04f * line)), 1);
  const int r = std::max(static_cast<int>(std::round(0.06f * line)), 1);
  // Room around the text for the shadow: two blurs reach 2r and the shift adds d. A line of 50 px
  // gives d = 2, r = 3 and b = 8.
  const int b = d + 2 * r;
  Font& f = font();
  std::vector<float> canvas;
  std::uint32_t cw = 0, ch = 0;
  {
    // Held until the last glyph is copied, because size, transform and glyph bitmap belong to the
    // shared face. Blurring and blending use local buffers and need no lock.
    std::lock_guard lock(f.mutex);
    const std::u32string chars = util::to_scalars(*text_);
    const TextSize size = measure_locked(f, chars, line);
    cw = static_cast<std::uint32_t>(std::ceil(size.width)) + 2 * b + 2;
    ch = static_cast<std::uint32_t>(std::ceil(size.height)) + 2 * b + 2;
    canvas.assign(std::size_t{cw} * ch, 0.0f);
    const float s = line / (f.ascender - f.descender);
    // The face at s pixels per font unit: a character size of s × units per em.
    FT_Set_Char_Size(f.face, 0, static_cast<FT_F26Dot6>(std::lround(s * f.face->units_per_EM * 64.0f)), 72, 72);
    float pen = static_cast<float>(b);
    const float baseline = static_cast<float>(b) + size.ascent;
    FT_UInt previous = 0;
    for (std::size_t i = 0; i < chars.size(); ++i) {
      const FT_UInt glyph = FT_Get_Char_Index(f.face, chars[i]);
      if (i > 0) pen += s * kerning(f.face, previous, glyph);
      previous = glyph;
      const float ipen = std::floor(pen);
      // The fraction of the pen position goes to FreeType in 1/64 px, so letters aren't snapped to
      // whole pixels: 20.25 draws at 20 with a shift of 16.
      FT_Vector delta{static_cast<FT_Pos>(std::lround((pen - ipen) * 64.0f)), 0};
      FT_Set_Transform(f.face, nullptr, &delta);
      if (FT_Load_Glyph(f.face, glyph, FT_LOAD_NO_HINTING | FT_LOAD_RENDER) == 0 &&
          f.face->glyph->bitmap.pixel_mode == FT_PIXEL_MODE_GRAY) {
        const FT_Bitmap& bm = f.face->glyph->bitmap;
        const int left = static_cast<int>(ipen) + f.face->glyph->bitmap_left;
        // bitmap_top counts upwards from the baseline while canvas rows count downwards, hence the
        // subtraction.
        const int top = static_cast<int>(std::lround(baseline)) - f.face->glyph->bitmap_top;
        for (unsigned row_i = 0; row_i < bm.rows; ++row_i) {
          for (unsigned col = 0; col < bm.width; ++col) {
            const int cx = left + static_cast<int>(col), cy = top + static_cast<int>(row_i);
            if (cx < 0 || cy < 0 || cx >= static_cast<int>(cw) || cy >= static_cast<int>(ch)) continue;
            const float cov = static_cast<float>(bm.buffer[row_i * bm.pitch + col]) / 255.0f;
            float& cell = canvas[static_cast<std::size_t>(cy) * cw + static_cast<std::size_t>(cx)];
            // Neighbouring glyphs can overlap, so their summed coverage stops at 1.
            cell = std::min(cell + cov, 1.0f);
          }
        }
      }
      FT_Set_Transform(f.face, nullptr, nullptr);
      // Advances even when the glyph couldn't be drawn, so the rest keeps its measured place.
      pen += s * advance(f.face, glyph);
    }
  }
  // A copy, since the sharp coverage is still needed for the text itself.
  std::vector<float> mask = canvas;
  box_blur(mask, cw, ch, r);
  box_blur(mask, cw, ch, r);
  const float X = static_cast<float>(x) + (logo_ ? (a_logo + 0.3f) * Rp : 0.0f);
  // The glyphs start b px inside the canvas, so its origin moves back by b. That can be negative,
  // hence the signed type and the bounds checks below.
  const auto ox = static_cast<std::int64_t>(std::round(X)) - b;
  const auto oy = static_cast<std::int64_t>(y) - b;
  for (std::uint32_t row_i = 0; row_i < ch; ++row_i) {
    const std::int64_t iy = oy + row_i;
    if (iy < 0 || iy >= h) continue;
    for (std::uint32_t col = 0; col < cw; ++col) {
      const std::int64_t ix = ox + col;
      if (ix < 0 || ix >= w) continue;
      // Reading the mask d px up and to the left makes the shadow fall down and to the right.
      const std::int64_t mx = std::int64_t{col} - d, my = std::int64_t{row_i} - d;
      const float mv = (mx >= 0 && my >= 0 && mx < cw && my < ch) ? mask[static_cast<std::size_t>(my) * cw + mx] : 0.0f;
      // The shadow gets at most 45 % of the opacity: at 70 % that is 0.315.
      const float sa = std::clamp(mv * opacity * 0.45f, 0.0f, 1.0f);
      const float ta = std::clamp(canvas[std::size_t{row_i} * cw + col] * opacity, 0.0f, 1.0f);
      if (sa <= 0 && ta <= 0) continue;
      std::uint8_t* p = px + (static_cast<std::size_t>(iy) * w + static_cast<std::size_t>(ix)) * 3;
      for (int k = 0; k < 3; ++k) {
        // Shadow first, then text over it, so a fully opaque letter hides the shadow beneath.
        const std::uint8_t v = blend(p[k], sa, shadow_colour);
        p[k] = blend(v, ta, text_colour);
      }
    }
  }
}

}  // namespace bfx_core::exports::watermark
