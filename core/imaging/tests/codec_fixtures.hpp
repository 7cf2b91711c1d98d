// Encoded pictures made by the tests with the codec libraries themselves.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <stdexcept>
#include <vector>

#include <png.h>
#include <tiffio.h>
#include <webp/encode.h>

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
