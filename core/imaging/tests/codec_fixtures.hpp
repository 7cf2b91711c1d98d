// Encoded pictures made by the tests with the codec libraries themselves.
#pragma once

#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

#include <algorithm>
#include <csetjmp>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include "core/tests/jpeg_fixture.hpp"

namespace bfx_test {

// A JPEG (4:4:4, quality 95) of `components` (1 grey, 3 RGB, 4 CMYK) samples a pixel.
inline std::vector<std::uint8_t> jpeg_of(const std::vector<std::uint8_t>& samples, std::uint32_t width,
                                         std::uint32_t height, int components, bool progressive = false) {
  return encode_samples_jpeg(samples.data(), width, height, components, {95, progressive, true});
}

// A PNG through libpng's simplified writer; format e.g. PNG_FORMAT_RGBA,
// PNG_FORMAT_GRAY, PNG_FORMAT_LINEAR_Y (16-bit grey).
inline std::vector<std::uint8_t> png_of(const void* samples, std::uint32_t width, std::uint32_t height,
                                        png_uint_32 format) {
  png_image image{};
  image.version = PNG_IMAGE_VERSION;
  image.width = width;
  image.height = height;
  image.format = format;
  png_alloc_size_t size = 0;
  if (!png_image_write_to_memory(&image, nullptr, &size, 0, samples, 0, nullptr)) throw std::runtime_error("png size");
  std::vector<std::uint8_t> out(size);
  if (!png_image_write_to_memory(&image, out.data(), &size, 0, samples, 0, nullptr)) throw std::runtime_error("png");
  out.resize(size);
  return out;
}

// A PNG through libpng's own writer, so that the layout can be chosen:
// `samples` holds width × height × channels values of `bit_depth` bits each
// (colour_type as in PNG_COLOR_TYPE_*); `interlaced` writes Adam7.
// Empty on a libpng error.
struct PngSink {
  std::vector<std::uint8_t> bytes;
};
extern "C" inline void png_sink_write(png_structp png, png_bytep data, png_size_t n) {
  auto* sink = static_cast<PngSink*>(png_get_io_ptr(png));
  sink->bytes.insert(sink->bytes.end(), data, data + n);
}
extern "C" inline void png_sink_flush(png_structp) {}

// The part of the writer libpng may leave by longjmp: no C++ objects live here.
inline bool png_write_rows(png_structp png, png_infop info, PngSink* sink, std::uint32_t width, std::uint32_t height,
                           int colour_type, int bit_depth, bool interlaced, png_bytepp rows) {
  if (setjmp(png_jmpbuf(png))) return false;
  png_set_write_fn(png, sink, png_sink_write, png_sink_flush);
  png_set_IHDR(png, info, width, height, bit_depth, colour_type, interlaced ? PNG_INTERLACE_ADAM7 : PNG_INTERLACE_NONE,
               PNG_COMPRESSION_TYPE_DEFAULT, PNG_FILTER_TYPE_DEFAULT);
  png_write_info(png, info);
  png_write_image(png, rows);  // with interlacing, writes every pass
  png_write_end(png, info);
  return true;
}

inline std::vector<std::uint8_t> png_written(const std::vector<std::uint16_t>& samples, std::uint32_t width,
                                             std::uint32_t height, int colour_type, int bit_depth, bool interlaced) {
  const int channels = colour_type == PNG_COLOR_TYPE_RGB          ? 3
                       : colour_type == PNG_COLOR_TYPE_RGB_ALPHA  ? 4
                       : colour_type == PNG_COLOR_TYPE_GRAY_ALPHA ? 2
                                                                  : 1;
  // Rows packed as the file stores them: big-endian 16-bit samples, or
  // samples below 8 bits packed from the high bits of each byte.
  const std::size_t row_bytes = (std::size_t{width} * channels * bit_depth + 7) / 8;
  std::vector<std::uint8_t> packed(row_bytes * height, 0);
  for (std::uint32_t y = 0; y < height; ++y) {
    std::uint8_t* row = &packed[row_bytes * y];
    for (std::size_t i = 0; i < std::size_t{width} * channels; ++i) {
      const std::uint16_t v = samples[std::size_t{y} * width * channels + i];
      if (bit_depth == 16) {
        row[2 * i] = static_cast<std::uint8_t>(v >> 8);
        row[2 * i + 1] = static_cast<std::uint8_t>(v);
      } else if (bit_depth == 8) {
        row[i] = static_cast<std::uint8_t>(v);
      } else {
        const std::size_t bit = i * bit_depth;
        row[bit / 8] |= static_cast<std::uint8_t>(v << (8 - bit_depth - bit % 8));
      }
    }
  }
  std::vector<png_bytep> rows(height);
  for (std::uint32_t y = 0; y < height; ++y) rows[y] = &packed[row_bytes * y];

  PngSink sink;
  png_structp png = png_create_write_struct(PNG_LIBPNG_VER_STRING, nullptr, nullptr, nullptr);
  png_infop info = png ? png_create_info_struct(png) : nullptr;
  const bool ok =
      info && png_write_rows(png, info, &sink, width, height, colour_type, bit_depth, interlaced, rows.data());
  png_destroy_write_struct(&png, info ? &info : nullptr);
  return ok ? sink.bytes : std::vector<std::uint8_t>{};
}

inline std::vector<std::uint8_t> read_all(const std::filesystem::path& path) {
  std::ifstream f(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(f), std::istreambuf_iterator<char>()};
}

// A strip TIFF of `spp` samples of `bits` each; extra samples beyond the
// colour ones are declared with `extra`.
inline std::vector<std::uint8_t> tiff_of(const std::filesystem::path& path, const void* samples, std::uint32_t width,
                                         std::uint32_t height, std::uint16_t spp, std::uint16_t bits,
                                         std::uint16_t photometric, std::uint16_t extra = 0,
                                         std::uint16_t orientation = 1) {
  TIFF* tif = TIFFOpen(path.c_str(), "w");
  if (!tif) throw std::runtime_error("tiff");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, spp);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, bits);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, PLANARCONFIG_CONTIG);
  TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, height);
  TIFFSetField(tif, TIFFTAG_ORIENTATION, orientation);
  if (extra) {
    std::uint16_t types[1] = {extra};
    TIFFSetField(tif, TIFFTAG_EXTRASAMPLES, 1, types);
  }
  const tmsize_t bytes = static_cast<tmsize_t>(width) * height * spp * (bits / 8);
  TIFFWriteEncodedStrip(tif, 0, const_cast<void*>(samples), bytes);
  TIFFClose(tif);
  return read_all(path);
}

// How a TIFF made by deep_tiff_of stores its samples.
struct TiffLayout {
  std::uint16_t bits = 32;
  std::uint16_t format = SAMPLEFORMAT_IEEEFP;
  std::uint16_t spp = 3;
  std::uint16_t photometric = PHOTOMETRIC_RGB;
  bool separate = false;             // one plane per sample
  std::uint32_t tile = 0;            // tile side (a multiple of 16), 0 for strips
  std::uint32_t rows_per_strip = 0;  // 0: the whole image in one strip
  std::uint16_t predictor = 1;       // 3: floating-point predictor (little-endian files only: libtiff
                                     // writes it wrongly into byte-swapped ones)
  bool big_endian = false;
};

// A TIFF written through libtiff from interleaved samples in the machine's
// byte order (width × height × spp samples of bits / 8 bytes).
inline std::vector<std::uint8_t> deep_tiff_of(const std::filesystem::path& path, const void* samples,
                                              std::uint32_t width, std::uint32_t height, const TiffLayout& l) {
  TIFF* tif = TIFFOpen(path.c_str(), l.big_endian ? "wb" : "wl");
  if (!tif) throw std::runtime_error("tiff");
  TIFFSetField(tif, TIFFTAG_IMAGEWIDTH, width);
  TIFFSetField(tif, TIFFTAG_IMAGELENGTH, height);
  TIFFSetField(tif, TIFFTAG_SAMPLESPERPIXEL, l.spp);
  TIFFSetField(tif, TIFFTAG_BITSPERSAMPLE, l.bits);
  TIFFSetField(tif, TIFFTAG_SAMPLEFORMAT, l.format);
  TIFFSetField(tif, TIFFTAG_PHOTOMETRIC, l.photometric);
  TIFFSetField(tif, TIFFTAG_PLANARCONFIG, l.separate ? PLANARCONFIG_SEPARATE : PLANARCONFIG_CONTIG);
  if (l.predictor != 1) {
    TIFFSetField(tif, TIFFTAG_COMPRESSION, COMPRESSION_ADOBE_DEFLATE);
    TIFFSetField(tif, TIFFTAG_PREDICTOR, l.predictor);
  }
  if (l.tile) {
    TIFFSetField(tif, TIFFTAG_TILEWIDTH, l.tile);
    TIFFSetField(tif, TIFFTAG_TILELENGTH, l.tile);
  } else {
    TIFFSetField(tif, TIFFTAG_ROWSPERSTRIP, l.rows_per_strip ? l.rows_per_strip : height);
  }
  const std::size_t sb = l.bits / 8;
  const auto* in = static_cast<const std::uint8_t*>(samples);
  auto sample_at = [&](std::uint32_t x, std::uint32_t y, std::uint16_t s) {
    return in + ((std::size_t{y} * width + x) * l.spp + s) * sb;
  };
  const std::uint16_t planes = l.separate ? l.spp : 1;
  const std::size_t per_pixel = (l.separate ? 1 : l.spp) * sb;
  const std::uint32_t bw = l.tile ? l.tile : width;
  const std::uint32_t bh = l.tile ? l.tile : 1;
  std::vector<std::uint8_t> block(std::size_t{bw} * bh * per_pixel);
  for (std::uint16_t plane = 0; plane < planes; ++plane) {
    for (std::uint32_t y0 = 0; y0 < height; y0 += bh) {
      for (std::uint32_t x0 = 0; x0 < width; x0 += bw) {
        std::fill(block.begin(), block.end(), 0);
        for (std::uint32_t y = y0; y < std::min(height, y0 + bh); ++y) {
          for (std::uint32_t x = x0; x < std::min(width, x0 + bw); ++x) {
            std::uint8_t* out = block.data() + ((std::size_t{y - y0} * bw) + (x - x0)) * per_pixel;
            if (l.separate)
              std::memcpy(out, sample_at(x, y, plane), sb);
            else
              std::memcpy(out, sample_at(x, y, 0), per_pixel);
          }
        }
        const int ok = l.tile ? static_cast<int>(TIFFWriteTile(tif, block.data(), x0, y0, 0, plane)) >= 0
                              : TIFFWriteScanline(tif, block.data(), y0, plane) == 1;
        if (!ok) throw std::runtime_error("tiff write");
      }
    }
  }
  TIFFClose(tif);
  return read_all(path);
}

inline std::vector<std::uint8_t> webp_lossless_of(const std::vector<std::uint8_t>& rgba, std::uint32_t width,
                                                  std::uint32_t height) {
  std::uint8_t* out = nullptr;
  const std::size_t size = WebPEncodeLosslessRGBA(rgba.data(), static_cast<int>(width), static_cast<int>(height),
                                                  static_cast<int>(width * 4), &out);
  std::vector<std::uint8_t> bytes(out, out + size);
  WebPFree(out);
  return bytes;
}

}  // namespace bfx_test
