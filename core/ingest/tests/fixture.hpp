// Small files for the ingest tests: JPEGs carrying the EXIF fields ingest
// reads, files of a given size, and modification times.
#pragma once

#include <fcntl.h>
#include <sys/stat.h>

#include <cstdint>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace ingest_test {

namespace fs = std::filesystem;

// A field left unset gets no entry in the file, so a test can make a photo without a date or a
// camera.
struct Exif {
  std::optional<std::string> date;  // "2024:05:17 10:00:00"
  std::optional<std::string> make;
  std::optional<std::string> model;
  std::optional<std::string> serial;
};

// A JPEG (SOI, one APP1 Exif segment in big-endian TIFF form, SOF0, EOI) whose
// IFD0 holds Make and Model and whose Exif IFD holds DateTimeOriginal and
// BodySerialNumber; `padding` bytes follow in a comment segment.
inline std::vector<std::uint8_t> exif_jpeg(const Exif& exif, std::size_t padding = 0) {
  struct Entry {
    std::uint16_t tag;
    std::string text;
  };
  std::vector<Entry> ifd0, sub;
  if (exif.make) ifd0.push_back({0x010F, *exif.make});
  if (exif.model) ifd0.push_back({0x0110, *exif.model});
  if (exif.date) sub.push_back({0x9003, *exif.date});
  if (exif.serial) sub.push_back({0xA431, *exif.serial});
  std::vector<std::uint8_t> tiff = {'M', 'M', 0, 42, 0, 0, 0, 8};
  auto u16 = [](std::vector<std::uint8_t>& v, std::uint32_t x) {
    v.push_back(std::uint8_t(x >> 8));
    v.push_back(std::uint8_t(x));
  };
  auto u32 = [&](std::vector<std::uint8_t>& v, std::uint32_t x) {
    u16(v, x >> 16);
    u16(v, x & 0xFFFF);
  };
  // An IFD takes 2 bytes for its count, 12 per entry and 4 for the next offset; the extra entry
  // here is the pointer to the Exif IFD. Both sizes must be known before anything is written,
  // because entries hold offsets from the start of the TIFF block. With only a date, ifd0_size is
  // 18, sub_at 26 and data_at 44.
  const std::uint32_t ifd0_size = 2 + 12 * std::uint32_t(ifd0.size() + 1) + 4;
  const std::uint32_t sub_at = 8 + ifd0_size;
  const std::uint32_t sub_size = 2 + 12 * std::uint32_t(sub.size()) + 4;
  std::uint32_t data_at = sub_at + sub_size;
  std::vector<std::uint8_t> data;
  auto write_ifd = [&](const std::vector<Entry>& entries, bool pointer) {
    u16(tiff, std::uint32_t(entries.size() + (pointer ? 1 : 0)));
    for (const Entry& e : entries) {
      u16(tiff, e.tag);
      u16(tiff, 2);  // ASCII
      const std::uint32_t count = std::uint32_t(e.text.size() + 1);
      u32(tiff, count);
      // The count includes the closing NUL. A value of up to 4 bytes sits in the entry itself, and
      // a longer one goes to `data` with its offset in the entry: "abc" counts 4 and stays inline,
      // "X-T5" counts 5 and moves out.
      if (count <= 4) {
        std::string padded = e.text;
        padded.resize(4, '\0');
        tiff.insert(tiff.end(), padded.begin(), padded.end());
      } else {
        u32(tiff, data_at + std::uint32_t(data.size()));
        data.insert(data.end(), e.text.begin(), e.text.end());
        data.push_back(0);
        // TIFF wants values at even offsets, so an odd length gets one more zero that the count
        // leaves out.
        if (data.size() % 2) data.push_back(0);
      }
    }
    // The pointer goes last because its tag is the highest in IFD0, and entries must be in
    // ascending tag order.
    if (pointer) {
      u16(tiff, 0x8769);
      u16(tiff, 4);  // LONG
      u32(tiff, 1);
      u32(tiff, sub_at);
    }
    u32(tiff, 0);
  };
  // The offsets worked out above hold only for this order: IFD0, Exif IFD, then the long values.
  write_ifd(ifd0, true);
  write_ifd(sub, false);
  tiff.insert(tiff.end(), data.begin(), data.end());
  std::vector<std::uint8_t> out = {0xFF, 0xD8, 0xFF, 0xE1};
  // A segment's length counts its own 2 bytes and the 6-byte Exif header but not the marker. The
  // field has 16 bits, so the texts must stay short enough to fit.
  const std::uint32_t length = 2 + 6 + std::uint32_t(tiff.size());
  u16(out, length);
  const char header[6] = {'E', 'x', 'i', 'f', 0, 0};
  out.insert(out.end(), header, header + 6);
  out.insert(out.end(), tiff.begin(), tiff.end());
  while (padding > 0) {
    // A comment segment's length also has 16 bits, so large padding is split: 130000 becomes
    // 60000, 60000 and 10000, each with 4 more bytes of marker and length.
    const std::size_t chunk = std::min<std::size_t>(padding, 60000);
    out.push_back(0xFF);
    out.push_back(0xFE);
    u16(out, std::uint32_t(chunk + 2));
    out.insert(out.end(), chunk, std::uint8_t('p'));
    padding -= chunk;
  }
  // A frame header (8 × 8, one component): readers want one before the scan.
  const std::uint8_t sof[] = {0xFF, 0xC0, 0, 11, 8, 0, 8, 0, 8, 1, 1, 0x11, 0};
  out.insert(out.end(), std::begin(sof), std::end(sof));
  out.push_back(0xFF);
  out.push_back(0xD9);
  return out;
}

inline void write_bytes(const fs::path& path, const std::vector<std::uint8_t>& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()), std::streamsize(bytes.size()));
}

inline void write_text(const fs::path& path, const std::string& text) {
  write_bytes(path, std::vector<std::uint8_t>(text.begin(), text.end()));
}

// Bytes of a pattern that differs between files of one size.
inline std::vector<std::uint8_t> pattern(std::size_t size, std::uint8_t seed) {
  std::vector<std::uint8_t> v(size);
  // The xorshift steps below would stay at zero forever from a zero state; this sum is nonzero for
  // every seed.
  std::uint32_t x = 2463534242u + seed;
  for (auto& b : v) {
    x ^= x << 13;
    x ^= x >> 17;
    x ^= x << 5;
    b = std::uint8_t(x);
  }
  return v;
}

inline void set_mtime(const fs::path& path, std::int64_t seconds, long nanos = 0) {
  const timespec times[2] = {{seconds, nanos}, {seconds, nanos}};
  ::utimensat(AT_FDCWD, path.c_str(), times, 0);
}

inline std::vector<std::uint8_t> read_bytes(const fs::path& path) {
  // A file that cannot be opened reads as an empty vector.
  std::ifstream in(path, std::ios::binary);
  return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}

}  // namespace ingest_test
