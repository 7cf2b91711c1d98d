// Small files that declare huge pictures ("decompression bombs"), for the
// tests and the benchmark of the decode memory budget: a progressive JPEG of a
// few hundred bytes declaring 13000 x 13000 pixels (libjpeg keeps every
// coefficient of a progressive frame: about 1 GB) and a PNG of some tens of
// kilobytes declaring 18000 x 18000 (decoded to about 1 GB of RGB).
#pragma once

#include <zlib.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace bfx_test::bombs {

inline constexpr std::uint32_t kJpegEdge = 13000;
inline constexpr std::uint32_t kPngEdge = 18000;

// SOI, a flat quantisation table, a progressive frame of three components,
// the standard DC luminance table, one DC scan of zero bits, EOI.
inline std::vector<std::uint8_t> progressive_jpeg(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out = {0xFF, 0xD8, 0xFF, 0xDB, 0x00, 0x43, 0x00};
  out.insert(out.end(), 64, 0x01);
  const std::vector<std::uint8_t> frame = {0xFF,
                                           0xC2,
                                           0x00,
                                           0x11,
                                           0x08,
                                           static_cast<std::uint8_t>(height >> 8),
                                           static_cast<std::uint8_t>(height),
                                           static_cast<std::uint8_t>(width >> 8),
                                           static_cast<std::uint8_t>(width),
                                           0x03,
                                           0x01,
                                           0x11,
                                           0x00,
                                           0x02,
                                           0x11,
                                           0x00,
                                           0x03,
                                           0x11,
                                           0x00};
  out.insert(out.end(), frame.begin(), frame.end());
  const std::vector<std::uint8_t> dc_table = {0xFF, 0xC4, 0x00, 0x1F, 0x00, 0, 1, 5, 1, 1, 1, 1, 1, 1, 0,  0, 0,
                                              0,    0,    0,    0,    0,    1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11};
  out.insert(out.end(), dc_table.begin(), dc_table.end());
  const std::vector<std::uint8_t> scan = {0xFF, 0xDA, 0x00, 0x0C, 0x03, 0x01, 0x00,
                                          0x02, 0x00, 0x03, 0x00, 0x00, 0x00, 0x00};
  out.insert(out.end(), scan.begin(), scan.end());
  out.insert(out.end(), 32, 0x00);
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

inline void put_be32(std::vector<std::uint8_t>& out, std::uint32_t v) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<std::uint8_t>(v >> shift));
}

inline void png_chunk(std::vector<std::uint8_t>& out, const char* type, const std::vector<std::uint8_t>& data) {
  put_be32(out, static_cast<std::uint32_t>(data.size()));
  const std::size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  const auto crc = ::crc32(0, out.data() + start, static_cast<uInt>(out.size() - start));
  put_be32(out, static_cast<std::uint32_t>(crc));
}

// A 1-bit grey PNG of zero rows (the decoder expands it to 8-bit RGB).
inline std::vector<std::uint8_t> huge_png(std::uint32_t width, std::uint32_t height) {
  std::vector<std::uint8_t> out = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<std::uint8_t> header;
  put_be32(header, width);
  put_be32(header, height);
  header.insert(header.end(), {1, 0, 0, 0, 0});
  png_chunk(out, "IHDR", header);
  const std::vector<std::uint8_t> row(1 + (width + 7) / 8, 0);  // filter byte, then the bits
  z_stream z{};
  if (deflateInit(&z, 9) != Z_OK) throw std::runtime_error("deflateInit failed");
  std::vector<std::uint8_t> compressed;
  std::vector<std::uint8_t> chunk(1 << 16);
  for (std::uint32_t y = 0; y <= height; ++y) {
    const bool last = y == height;
    z.next_in = const_cast<Bytef*>(row.data());
    z.avail_in = last ? 0 : static_cast<uInt>(row.size());
    do {
      z.next_out = chunk.data();
      z.avail_out = static_cast<uInt>(chunk.size());
      deflate(&z, last ? Z_FINISH : Z_NO_FLUSH);
      compressed.insert(compressed.end(), chunk.data(), chunk.data() + (chunk.size() - z.avail_out));
    } while (z.avail_out == 0);
  }
  deflateEnd(&z);
  png_chunk(out, "IDAT", compressed);
  png_chunk(out, "IEND", {});
  return out;
}

inline void write_file(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
  std::filesystem::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}

// `count` folders "jpeg-<i>" and "png-<i>" under `root`, one bomb each;
// returns the folders.
inline std::vector<std::filesystem::path> write_bomb_folders(const std::filesystem::path& root, int count) {
  const auto jpeg = progressive_jpeg(kJpegEdge, kJpegEdge);
  const auto png = huge_png(kPngEdge, kPngEdge);
  std::vector<std::filesystem::path> folders;
  for (int i = 0; i < count; ++i) {
    folders.push_back(root / ("jpeg-" + std::to_string(i)));
    write_file(folders.back() / "bomb.jpg", jpeg);
    folders.push_back(root / ("png-" + std::to_string(i)));
    write_file(folders.back() / "bomb.png", png);
  }
  return folders;
}

// The process's peak resident memory in bytes (VmHWM), and its reset.
inline std::uint64_t peak_resident() {
  std::ifstream in("/proc/self/status");
  std::string line;
  while (std::getline(in, line)) {
    if (line.rfind("VmHWM:", 0) == 0) return std::stoull(line.substr(6)) * 1024;
  }
  return 0;
}
inline void reset_peak_resident() { std::ofstream("/proc/self/clear_refs") << "5"; }

}  // namespace bfx_test::bombs
