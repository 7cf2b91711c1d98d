/*
 * Turns file name extensions into image kinds and kinds into compact codes and debug names. The
 * path route is path_extension, which cuts the text after the last dot, then kind_from_extension,
 * which lower-cases it and compares it with fixed names and two RAW lists. kind_code and
 * kind_from_code are a matching pair, so a number changed in one must change in the other. Nothing
 * here opens a file or keeps state.
 */
#include "formats/kinds.hpp"

#include <array>

#include "core/util/unicode.hpp"
#include "formats/bytes.hpp"

namespace bfx_formats {

namespace {

// Entries must be lower case, because the lookup lower-cases its input and then compares exactly.
// An extension in this list selects the TIFF reader for its metadata.
constexpr std::array kTiffRawByExtension = {"arw", "sr2", "srf", "cr2", "nef", "nrw", "dng", "orf",
                                            "pef", "rw2", "rwl", "srw", "3fr", "fff", "iiq", "mos",
                                            "erf", "kdc", "dcr", "mef", "gpr", "raw"};
constexpr std::array kOtherRawByExtension = {"x3f", "mrw", "crw", "bay", "cap", "eip", "k25", "mdc", "rwz", "ari"};

template <std::size_t N>
bool contains(const std::array<const char*, N>& list, std::string_view text) {
  // Each entry is compared by content, since text is a string_view, not a pointer.
  for (const char* entry : list) {
    if (text == entry) return true;
  }
  return false;
}

}  // namespace

std::string FileKind::debug() const {
  switch (type) {
    case Type::Jpeg:
      return "Jpeg";
    case Type::Png:
      return "Png";
    case Type::Tiff:
      return "Tiff";
    case Type::Webp:
      return "Webp";
    case Type::Heif:
      return "Heif";
    case Type::Raw:
      break;
  }
  switch (raw) {
    case RawKind::TiffBased:
      return "Raw(TiffBased)";
    case RawKind::Cr3:
      return "Raw(Cr3)";
    case RawKind::Raf:
      return "Raw(Raf)";
    case RawKind::Other:
      return "Raw(Other)";
  }
  return "Raw";
}

std::uint8_t kind_code(std::optional<FileKind> kind) {
  if (!kind) return 9;
  switch (kind->type) {
    case FileKind::Type::Raw:
      // The enum's own value is the code, so the order of RawKind fixes codes 0 to 3; reordering
      // it or adding a fifth member would collide with Jpeg's 4.
      return static_cast<std::uint8_t>(kind->raw);
    case FileKind::Type::Jpeg:
      return 4;
    case FileKind::Type::Png:
      return 5;
    case FileKind::Type::Tiff:
      return 6;
    case FileKind::Type::Webp:
      return 7;
    case FileKind::Type::Heif:
      return 8;
  }
  return 9;
}

// Inverse of kind_code: 9 and every unlisted number give none, so a code from a newer or damaged
// record doesn't produce a wrong kind.
std::optional<FileKind> kind_from_code(std::uint8_t code) {
  switch (code) {
    case 0:
      return FileKind::raw_of(RawKind::TiffBased);
    case 1:
      return FileKind::raw_of(RawKind::Cr3);
    case 2:
      return FileKind::raw_of(RawKind::Raf);
    case 3:
      return FileKind::raw_of(RawKind::Other);
    case 4:
      return FileKind::jpeg();
    case 5:
      return FileKind::png();
    case 6:
      return FileKind::tiff();
    case 7:
      return FileKind::webp();
    case 8:
      return FileKind::heif();
    default:
      return std::nullopt;
  }
}

std::optional<FileKind> kind_from_extension(std::string_view extension) {
  // All names compared below have three or four characters, so other lengths leave before the copy
  // is made. A longer extension added to a list would not match until this range is widened.
  if (extension.size() < 3 || extension.size() > 4) return std::nullopt;
  const std::string e = bytes::ascii_lower(extension);
  if (e == "jpg" || e == "jpe" || e == "jpeg" || e == "jfif") return FileKind::jpeg();
  if (e == "png") return FileKind::png();
  if (e == "tif" || e == "tiff") return FileKind::tiff();
  if (e == "webp") return FileKind::webp();
  if (e == "heic" || e == "heif" || e == "hif") return FileKind::heif();
  if (e == "cr3") return FileKind::raw_of(RawKind::Cr3);
  if (e == "raf") return FileKind::raw_of(RawKind::Raf);
  if (contains(kTiffRawByExtension, e)) return FileKind::raw_of(RawKind::TiffBased);
  if (contains(kOtherRawByExtension, e)) return FileKind::raw_of(RawKind::Other);
  return std::nullopt;
}

std::optional<std::string> path_extension(const std::filesystem::path& path) {
  // The views below point into the path's own text; a copy is made only on return.
  std::string_view text = path.native();
  while (text.size() > 1 && text.back() == '/') text.remove_suffix(1);
  const auto slash = text.rfind('/');
  std::string_view name = slash == std::string_view::npos ? text : text.substr(slash + 1);
  if (name.empty() || name == "." || name == "..") return std::nullopt;
  const auto dot = name.rfind('.');
  // "a.tar.gz" gives "gz", while ".nef" gives none because its only dot comes first. "photo."
  // gives an empty extension, which kind_from_extension then rejects by length.
  if (dot == std::string_view::npos || dot == 0) return std::nullopt;
  std::string_view extension = name.substr(dot + 1);
  if (!bfx_core::util::is_valid_utf8(extension)) return std::nullopt;
  return std::string(extension);
}

std::optional<FileKind> kind_of_path(const std::filesystem::path& path) {
  auto extension = path_extension(path);
  if (!extension) return std::nullopt;
  return kind_from_extension(*extension);
}

}  // namespace bfx_formats
