// Writes the fuzz corpus: well-formed files of every kind the readers take
// (made as the tests make them) and, for each, truncated and damaged copies.
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "formats/tests/containers.hpp"
#include "formats/tests/raw_files.hpp"

namespace fs = std::filesystem;
using bfx_test::Bytes;

namespace {

void write(const fs::path& path, const Bytes& data) {
  std::ofstream(path, std::ios::binary)
      .write(reinterpret_cast<const char*>(data.data()), static_cast<std::streamsize>(data.size()));
}

// The base sample and its variants: cut at 24 lengths, 48 single bytes changed, 16
// four-byte fields set to all ones.
int write_variants(const fs::path& dir, const std::string& name, const Bytes& base) {
  int written = 0;
  write(dir / (name + ".base"), base);
  ++written;
  // An empty base yields just its own file; the offsets below are taken modulo the size, which
  // must not be zero.
  if (base.empty()) return written;
  for (std::size_t k = 1; k <= 24; ++k) {
    // Keeps k/25 of the base, so 1000 bytes give 40, 80 and so on up to 960. Multiplying before
    // dividing keeps the lengths of small files from collapsing to zero.
    write(dir / (name + ".cut" + std::to_string(k)), Bytes(base.begin(), base.begin() + base.size() * k / 25));
    ++written;
  }
  for (std::uint64_t k = 0; k < 48; ++k) {
    Bytes changed = base;
    // The offsets scatter but depend only on k and the size, so a run can be repeated exactly: for
    // 1000 bytes they begin 7, 768, 529.
    const std::size_t at = static_cast<std::size_t>((k * 2654435761u + 7) % base.size());
    // The mask runs from 0x55 to 0x84 and is never zero, so the byte always changes.
    changed[at] = static_cast<std::uint8_t>(changed[at] ^ (0x55 + k));
    write(dir / (name + ".flip" + std::to_string(k)), changed);
    ++written;
  }
  for (std::uint64_t k = 0; k < 16 && base.size() >= 4; ++k) {
    Bytes changed = base;
    // The modulus leaves room for four bytes: with 100 bytes the offset is at most 96, and with
    // four it is 0.
    const std::size_t at = static_cast<std::size_t>((k * 40503u + 3) % (base.size() - 3));
    for (int i = 0; i < 4; ++i) changed[at + i] = 0xFF;
    write(dir / (name + ".ones" + std::to_string(k)), changed);
    ++written;
  }
  return written;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: %s <corpus folder>\n", argv[0]);
    return 2;
  }
  const fs::path dir = argv[1];
  // The folder is deleted with all it holds, so files of an earlier run cannot linger; it must be
  // one kept for the corpus alone.
  fs::remove_all(dir);
  fs::create_directories(dir);
  using namespace bfx_test;
  JpegSpec progressive;
  progressive.sof = 0xC2;
  progressive.scans = 4;
  progressive.exif_tiff = exif_tiff("Canon", "Canon EOS R", "RF50mm F1.8 STM", true);
  progressive.xmp_first = true;
  // Eight JPEG starts whose first segments all lead to one scan, which ends
  // with an EOI: overlapping searches for the end of a stream.
  Bytes shared_scan;
  {
    constexpr std::size_t kStarts = 8, kStartSize = 8;
    const std::size_t landing = kStarts * kStartSize;
    for (std::size_t at = 0; at < landing; at += kStartSize) {
      Bytes start = {0xFF, 0xD8, 0xFF, 0xE1};
      // The length counts from its own field at at + 4, so every segment ends at byte 64: the
      // first start states 60, the last 4.
      put16(start, static_cast<std::uint16_t>(landing - at - 4), true);
      start.resize(kStartSize, 0);
      append(shared_scan, start);
    }
    append(shared_scan, Bytes{0xFF, 0xDA, 0, 8, 1, 1, 0, 0, 63, 0});
    for (int i = 0; i < 3000; ++i) {
      // Each 0xFF is followed by a stuffed zero or, at multiples of 49, a restart marker, and the
      // other bytes stay at or below 0x70, so nothing ends the scan early.
      shared_scan.push_back(static_cast<std::uint8_t>(i % 7 == 0 ? 0xFF : 0x11 + i % 0x60));
      if (i % 7 == 0) shared_scan.push_back(i % 49 == 0 ? 0xD3 : 0x00);
    }
    // Two bytes follow the EOI, so the stream's end differs from the file's end.
    append(shared_scan, Bytes{0xFF, 0xD9, 0x12, 0x34});
  }
  const std::pair<std::string, Bytes> seeds[] = {
      {"jpeg-shared-scan", shared_scan},
      {"dng", make_dng().bytes},
      {"rw2", make_rw2()},
      {"nef", make_nef()},
      {"cr3", make_cr3().bytes},
      {"raf", make_raf()},
      {"jpeg", jpeg_of(640, 480, exif_tiff("Testmaker", "T1", "Testlens"))},
      {"jpeg-progressive", make_jpeg(progressive)},
      {"png", cat({kPngSignature, ihdr(64, 48), png_chunk("IDAT", Bytes(40, 1)), png_chunk("eXIf", orientation_exif(6)),
                   png_chunk("IEND", {})})},
      {"webp", riff({vp8x(300, 200), vp8l(300, 200), webp_chunk("EXIF", orientation_exif(3))})},
      {"heif", make_heif(true)},
      {"exif", orientation_exif(8, 4000, 3000, true)},
  };
  int written = 0;
  // A base of four bytes or more gives 89 files: 1 + 24 + 48 + 16.
  for (const auto& [name, base] : seeds) written += write_variants(dir, name, base);
  std::printf("wrote %d corpus files to %s\n", written, dir.c_str());
  return 0;
}
