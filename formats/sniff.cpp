/*
 * Decides a file's kind from up to 64 leading bytes, using the extension where the signature is
 * ambiguous or unknown. The tests run in order and the first match returns, so a clear signature
 * beats a misleading extension.
 */
#include "formats/sniff.hpp"

#include <algorithm>
#include <string>

namespace bfx_formats::sniff {

namespace {

// Makes extensions comparable with the lists: ".TIF" and "tif" both become "tif".
std::string normalise(std::string_view extension) {
  while (!extension.empty() && extension.front() == '.') extension.remove_prefix(1);
  return bytes::ascii_lower(extension);
}

template <std::size_t N>
bool listed(const std::array<std::string_view, N>& list, std::string_view text) {
  return std::find(list.begin(), list.end(), text) != list.end();
}

bool is_raw_extension(std::string_view e) { return listed(TIFF_RAW_EXTENSIONS, e) || listed(OTHER_RAW_EXTENSIONS, e); }

}  // namespace

std::optional<FileKind> raw_by_extension(std::string_view normalised_extension) {
  if (is_raw_extension(normalised_extension)) return FileKind::raw_of(RawKind::Other);
  return std::nullopt;
}

std::optional<FileKind> sniff(const ByteSource& source, std::string_view extension) {
  // Shorter files are read whole, which is why the tests below check n before indexing.
  auto read = source.read_at(0, static_cast<std::size_t>(std::min<std::uint64_t>(source.len(), 64)));
  if (!read) return std::nullopt;
  const Bytes& head = *read;
  const std::string ext = normalise(extension);
  const std::size_t n = head.size();
  const ByteView h(head);

  if (n >= 3 && h[0] == 0xFF && h[1] == 0xD8 && h[2] == 0xFF) return FileKind::jpeg();
  static constexpr std::uint8_t kPng[8] = {0x89, 0x50, 0x4E, 0x47, 0x0D, 0x0A, 0x1A, 0x0A};
  if (n >= 8 && std::equal(kPng, kPng + 8, h.begin())) return FileKind::png();
  if (n >= 15 && bytes::starts_with(h, "FUJIFILMCCD-RAW")) return FileKind::raw_of(RawKind::Raf);
  if (n >= 12 && bytes::starts_with(h, "RIFF") && bytes::starts_with_at(h, 8, "WEBP")) return FileKind::webp();
  if (n >= 8 && bytes::starts_with_at(h, 4, "ftyp") && n >= 12) {
    const std::uint64_t box_size = bytes::be32(h, 0);
    // Brands are read only inside both the box and the bytes at hand. With a box size of 24 they
    // sit at 8, 16 and 20; bytes 12 to 15 are the minor version and are skipped.
    const std::size_t limit = static_cast<std::size_t>(std::min<std::uint64_t>(n, box_size));
    std::vector<std::string_view> brands;
    // The views point into head, so they are valid only while it lives.
    auto brand_at = [&](std::size_t at) { return std::string_view(reinterpret_cast<const char*>(h.data() + at), 4); };
    brands.push_back(brand_at(8));
    if (limit >= 20) {
      for (std::size_t at = 16; at + 4 <= limit; at += 4) brands.push_back(brand_at(at));
    }
    // Checked across all brands before the HEIF list, so a file naming both kinds counts as CR3.
    if (std::find(brands.begin(), brands.end(), "crx ") != brands.end()) return FileKind::raw_of(RawKind::Cr3);
    for (auto brand : brands) {
      if (listed(HEIF_BRANDS, brand)) return FileKind::heif();
    }
    return raw_by_extension(ext);
  }
  if (n >= 8 && ((h[0] == 'I' && h[1] == 'I') || (h[0] == 'M' && h[1] == 'M'))) {
    const std::uint16_t magic = bytes::u16(h, 2, h[0] == 'M');
    // "CR" at offset 8 marks a RAW file that shares magic 42 with TIFF, so it is recognised
    // whatever its extension.
    const bool cr = n >= 10 && h[8] == 'C' && h[9] == 'R';
    if (magic == 42 && !cr) {
      // Plain TIFF and many RAW formats start with the same bytes, so here the extension alone
      // decides.
      return is_raw_extension(ext) ? FileKind::raw_of(RawKind::TiffBased) : FileKind::tiff();
    }
    if (magic == 42 || magic == 85 || magic == 0x4F52 || magic == 0x5352) return FileKind::raw_of(RawKind::TiffBased);
  }
  return raw_by_extension(ext);
}

}  // namespace bfx_formats::sniff
