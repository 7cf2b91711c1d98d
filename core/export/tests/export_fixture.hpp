// Small pictures and folders for the export tests, made by the tests
// themselves with the program's own encoders.
#pragma once

#include <gtest/gtest.h>
#include <png.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <iterator>
#include <string>
#include <vector>

#include "core/export/exif.hpp"
#include "core/imaging/encode.hpp"
#include "core/imaging/picture.hpp"
#include "core/tests/processes.hpp"

namespace export_test {

namespace fs = std::filesystem;

using Bytes = std::vector<std::uint8_t>;

// A fresh folder for one test, removed with all its contents when the object goes out of scope.
struct TempDir {
  fs::path path;
  TempDir() {
    std::string tmpl = (fs::temp_directory_path() / "bfx-export-XXXXXX").string();
    // mkdtemp replaces the X characters inside tmpl itself, which is why it needs a writable
    // string and not a temporary path.
    path = ::mkdtemp(tmpl.data());
  }
  ~TempDir() {
    std::error_code ec;
    // Tests may take write permission away from folders, and then their entries could not be
    // deleted. The owner's rights are added back before anything is removed.
    fs::permissions(path, fs::perms::owner_all, fs::perm_options::add, ec);
    for (const auto& e : fs::recursive_directory_iterator(path, ec)) {
      // The iterator enters a folder only when it moves on, so the rights are restored before its
      // contents are listed.
      if (e.is_directory(ec)) fs::permissions(e.path(), fs::perms::owner_all, fs::perm_options::add, ec);
    }
    fs::remove_all(path, ec);
  }
  // A copy would own the same folder, and the first one destroyed would delete it under the other.
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
};

inline void write_file(const fs::path& path, const Bytes& bytes) {
  std::ofstream out(path, std::ios::binary);
  out.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
inline void write_text(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary);
  out << text;
}
// A file that cannot be opened reads as empty, so a test that cares about the difference must also
// check that it exists.
inline Bytes read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return Bytes((std::istreambuf_iterator<char>(in)), {});
}
inline std::string read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), {});
}

// A picture whose left half is red and right half blue, with a gradient down.
inline bfx_core::imaging::RgbPicture halves(std::uint32_t w, std::uint32_t h) {
  // Widening to size_t first keeps the product from overflowing 32 bits for large pictures.
  bfx_core::imaging::RgbPicture p{w, h, Bytes(std::size_t{w} * h * 3)};
  for (std::uint32_t y = 0; y < h; ++y) {
    for (std::uint32_t x = 0; x < w; ++x) {
      std::uint8_t* px = &p.pixels[(std::size_t{y} * w + x) * 3];
      // With an odd width the middle column is blue: for w = 3, w / 2 is 1 and only column 0 is
      // red.
      px[0] = x < w / 2 ? 220 : 20;
      // The green value runs from 0 to just under 200, for example 198 in the last of 100 rows, so
      // the cast to 8 bits loses nothing.
      px[1] = static_cast<std::uint8_t>(y * 200 / std::max<std::uint32_t>(h, 1));
      px[2] = x < w / 2 ? 20 : 220;
    }
  }
  return p;
}

// A JPEG of the picture with an EXIF block of the given metadata (and an
// orientation other than 1 when asked).
inline Bytes camera_jpeg(const bfx_core::imaging::RgbPicture& picture, const bfx_formats::Metadata& metadata,
                         std::uint16_t orientation = 1) {
  auto encoded = bfx_core::imaging::encode::encode_jpeg(picture, 90);
  EXPECT_TRUE(encoded.has_value());
  auto entries = bfx_core::exports::exif::basic_entries(metadata, picture.width, picture.height, true, true);
  // Relies on basic_entries putting the orientation first in IFD0. If that order changed, this
  // would overwrite another entry. The pixels are not turned, only the tag changes.
  entries.ifd0[0].second = bfx_core::exports::exif::Value::short_({orientation});
  auto tiff = bfx_core::exports::exif::build_tiff(std::move(entries));
  auto app1 = bfx_core::exports::exif::app1_segment(tiff);
  return bfx_core::exports::exif::insert_segments(*encoded, {*app1});
}

// The samples of a PNG as stored (16-bit ones as numbers), without any of the
// colour conversions of libpng's simplified reader.
inline std::vector<std::uint16_t> png_samples(const Bytes& png) {
  struct Reader {
    const Bytes* bytes;
    // Starts past the 8 signature bytes, which libpng is told below are already consumed. The two
    // numbers must agree.
    std::size_t at = 8;
  } reader{&png};
  std::vector<std::uint16_t> out;
  png_structp read = png_create_read_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png_create_info_struct(read);
  // libpng reports errors by jumping back here, so a damaged file ends as a test failure with an
  // empty result.
  if (setjmp(png_jmpbuf(read))) {
    png_destroy_read_struct(&read, &info, nullptr);
    ADD_FAILURE() << "unreadable PNG";
    return {};
  }
  png_set_sig_bytes(read, 8);
  // libpng takes a plain function pointer, so the lambda captures nothing and finds its place in
  // the data through the io pointer.
  png_set_read_fn(read, &reader, [](png_structp p, png_bytep data, png_size_t n) {
    auto* r = static_cast<Reader*>(png_get_io_ptr(p));
    std::copy_n(r->bytes->data() + r->at, n, data);
    r->at += n;
  });
  png_read_png(read, info, PNG_TRANSFORM_IDENTITY, nullptr);
  const bool deep = png_get_bit_depth(read, info) == 16;
  const std::size_t row_bytes = png_get_rowbytes(read, info);
  png_bytepp rows = png_get_rows(read, info);
  for (png_uint_32 y = 0; y < png_get_image_height(read, info); ++y) {
    for (std::size_t i = 0; i < row_bytes; i += deep ? 2 : 1) {
      // PNG stores 16-bit samples high byte first and the identity transform leaves them so: 0x12,
      // 0x34 becomes 0x1234. The rows belong to the structs destroyed below, so the values are
      // copied out first.
      out.push_back(deep ? static_cast<std::uint16_t>(rows[y][i] << 8 | rows[y][i + 1]) : rows[y][i]);
    }
  }
  png_destroy_read_struct(&read, &info, nullptr);
  return out;
}

}  // namespace export_test
