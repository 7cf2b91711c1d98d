// Pictures, templates and library folders made by the library's tests and
// benchmark themselves.
#pragma once

#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "core/booth/library.hpp"
#include "core/export/encode.hpp"
#include "core/imaging/encode.hpp"
#include "core/imaging/picture.hpp"

namespace booth_library_fixture {

namespace fs = std::filesystem;
namespace tpl = bfx_core::booth::tpl;
using Bytes = std::vector<std::uint8_t>;

inline bfx_core::imaging::RgbPicture picture(std::uint32_t w, std::uint32_t h, std::uint8_t seed) {
  bfx_core::imaging::RgbPicture p{w, h, Bytes(std::size_t{w} * h * 3)};
  for (std::size_t i = 0; i < p.pixels.size(); ++i) p.pixels[i] = static_cast<std::uint8_t>(i * 7 + seed);
  return p;
}

// A real PNG; `seed` makes pictures of one size differ.
inline Bytes png(std::uint32_t w, std::uint32_t h, std::uint8_t seed = 0) {
  const auto p = picture(w, h, seed);
  return *bfx_core::exports::encode::png_of({p.pixels, {}}, w, h, {}, {});
}

inline Bytes jpeg(std::uint32_t w, std::uint32_t h, std::uint8_t seed = 0) {
  return *bfx_core::imaging::encode::encode_jpeg(picture(w, h, seed), 90);
}

// A small PNG whose header claims another size (its body is not decodable
// at that size, which only a full decode finds out).
inline Bytes png_claiming(std::uint32_t w, std::uint32_t h) {
  Bytes b = png(4, 4);
  for (int i = 0; i < 4; ++i) {
    b[16 + i] = static_cast<std::uint8_t>(w >> (24 - 8 * i));
    b[20 + i] = static_cast<std::uint8_t>(h >> (24 - 8 * i));
  }
  return b;
}

// The bytes padded with zeros to `size`: the header still reads.
inline Bytes padded(Bytes b, std::size_t size) {
  b.resize(size, 0);
  return b;
}

inline void write(const fs::path& path, const Bytes& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
inline void write_text(const fs::path& path, const std::string& text) { write(path, Bytes(text.begin(), text.end())); }
inline Bytes read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}
inline std::string read_text(const fs::path& path) {
  const Bytes b = read(path);
  return std::string(b.begin(), b.end());
}

inline tpl::Layer layer(std::string id, tpl::Element element) {
  tpl::Layer l;
  l.id = std::move(id);
  l.element = std::move(element);
  return l;
}

// A portrait 4 x 6 template with the given pictures: an image background,
// an image element, a logo and a frame (an empty text leaves that one out).
inline tpl::Template with_pictures(std::string id, std::string name, const std::string& background,
                                   const std::string& image, const std::string& logo, const std::string& frame) {
  tpl::Template t = tpl::blank(std::move(id), std::move(name), tpl::TemplateSize::Portrait4x6);
  if (!background.empty()) t.background = tpl::ImageBackground{background, std::nullopt, std::nullopt};
  if (!image.empty()) {
    tpl::ImageItem item;
    item.rect = {0.05f, 0.05f, 0.2f, 0.2f};
    item.path = image;
    t.layers.push_back(layer("img", item));
  }
  if (!logo.empty()) t.layers.push_back(layer("logo", tpl::LogoItem{{0.5f, 0.05f, 0.2f, 0.2f}, logo}));
  if (!frame.empty()) t.layers.push_back(layer("frame", tpl::FrameItem{frame}));
  return t;
}

inline std::string json_of(const tpl::Template& t) {
  std::string text = t.to_text(tpl::Form::Pretty);
  text += '\n';
  return text;
}

// A user template folder written directly (bare picture names inside).
inline void put_template(const fs::path& root, const std::string& uuid, const tpl::Template& t) {
  write_text(root / uuid / "template.json", json_of(t));
}

}  // namespace booth_library_fixture
