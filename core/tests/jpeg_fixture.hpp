// JPEG streams encoded with libjpeg, for tests and benchmarks (the including
// target links libjpeg).
#pragma once

#include <jpeglib.h>

#include <cstdint>
#include <cstdlib>
#include <vector>

namespace bfx_test {

struct JpegOptions {
  int quality = 90;
  bool progressive = false;
  bool full_chroma = true;  // 4:4:4; false keeps libjpeg's 4:2:0, as cameras write
};

// Samples row-major, `components` a pixel: 1 grey, 3 RGB, 4 CMYK.
inline std::vector<std::uint8_t> encode_samples_jpeg(const std::uint8_t* samples, std::uint32_t width,
                                                     std::uint32_t height, int components, JpegOptions options = {}) {
  jpeg_compress_struct cinfo{};
  jpeg_error_mgr jerr{};
  // The standard error manager prints the message and exits the process, so a failure inside
  // libjpeg ends the test program and no error reaches the caller.
  cinfo.err = jpeg_std_error(&jerr);
  jpeg_create_compress(&cinfo);
  unsigned char* buffer = nullptr;
  unsigned long size = 0;
  // libjpeg allocates and may regrow this buffer with malloc. Both variables must stay in scope
  // until the stream is finished, and the memory is ours to free.
  jpeg_mem_dest(&cinfo, &buffer, &size);
  cinfo.image_width = width;
  cinfo.image_height = height;
  cinfo.input_components = components;
  cinfo.in_color_space = components == 1 ? JCS_GRAYSCALE : (components == 3 ? JCS_RGB : JCS_CMYK);
  // Reads in_color_space, so that must be set first. It also resets quality, sampling and scan
  // layout, so the options are applied after it.
  jpeg_set_defaults(&cinfo);
  jpeg_set_quality(&cinfo, options.quality, TRUE);
  if (options.full_chroma) {
    for (int c = 0; c < cinfo.num_components; ++c)
      cinfo.comp_info[c].h_samp_factor = cinfo.comp_info[c].v_samp_factor = 1;
  }
  if (options.progressive) jpeg_simple_progression(&cinfo);
  jpeg_start_compress(&cinfo, TRUE);
  const std::size_t stride = std::size_t{width} * static_cast<std::size_t>(components);
  while (cinfo.next_scanline < height) {
    // The cast only meets libjpeg's row type; the samples are read, not written.
    JSAMPROW row = const_cast<JSAMPROW>(samples + cinfo.next_scanline * stride);
    jpeg_write_scanlines(&cinfo, &row, 1);
  }
  // Flushes the last bytes and stores the final pointer and size, so the copy into `out` must come
  // after this.
  jpeg_finish_compress(&cinfo);
  jpeg_destroy_compress(&cinfo);
  std::vector<std::uint8_t> out(buffer, buffer + size);
  std::free(buffer);
  return out;
}

// An RGB colour ramp: red grows to the right, green downwards.
inline std::vector<std::uint8_t> ramp_jpeg(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> rgb(std::size_t{width} * height * 3);
  for (std::uint32_t y = 0; y < height; ++y) {
    for (std::uint32_t x = 0; x < width; ++x) {
      std::uint8_t* px = &rgb[(std::size_t{y} * width + x) * 3];
      // The last column reaches exactly 255: width 5 gives 0, 63, 127, 191, 255. A width of 1
      // divides by 1, not by 0.
      px[0] = static_cast<std::uint8_t>(x * 255 / (width > 1 ? width - 1 : 1));
      px[1] = static_cast<std::uint8_t>(y * 255 / (height > 1 ? height - 1 : 1));
      px[2] = 90;
    }
  }
  return encode_samples_jpeg(rgb.data(), width, height, 3);
}

}  // namespace bfx_test
