// JPEG streams made by the tests with libjpeg (a colour ramp).
#pragma once

#include <cstdio>
#include <cstdint>
#include <cstdlib>
#include <vector>

#include <jpeglib.h>

namespace bfx_test {

inline std::vector<std::uint8_t> make_jpeg(std::uint32_t width, std::uint32_t height, bool progressive = false,
                                           int quality = 90) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  // The standard handler prints a message and exits the process on a fatal error, so no call below
  // returns a failure to check.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // With a null buffer libjpeg allocates the memory itself and may replace it as it grows. Pointer
  // and size are final only after jpeg_finish_compress, and freeing the buffer is left to this
  // function.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = 3;
  cinfo.in_color_space = JCS_RGB;
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, quality, TRUE);
  // Must follow jpeg_set_defaults, which would reset the scan script.
  if (progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  std::vector<std::uint8_t> row(static_cast<std::size_t>(width) * 3);
  while (cinfo.next_scanline < height) {
    const std::uint32_t y = cinfo.next_scanline;
    for (std::uint32_t x = 0; x < width; ++x) {
      // Dividing by width - 1 brings the last column to exactly 255; a single column divides by 1
      // and gives 0.
      row[x * 3] = static_cast<std::uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
      row[x * 3 + 1] = static_cast<std::uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
      row[x * 3 + 2] = 90;
    }
    JSAMPROW rows[1] = {row.data()};
    jpeg_write_scanlines(&cinfo, rows, 1);
  }
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

}  // namespace bfx_test
