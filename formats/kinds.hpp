// Image file kinds, and the kind an extension stands for.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace bfx_formats {

enum class RawKind : std::uint8_t { TiffBased, Cr3, Raf, Other };

// Jpeg, Png, Tiff, Webp, Heif, or Raw with its sub-kind.
struct FileKind {
  enum class Type : std::uint8_t { Jpeg, Png, Tiff, Webp, Heif, Raw };
  Type type = Type::Jpeg;
  RawKind raw = RawKind::TiffBased;  // meaningful only for Raw

  static constexpr FileKind jpeg() { return {Type::Jpeg, RawKind::TiffBased}; }
  static constexpr FileKind png() { return {Type::Png, RawKind::TiffBased}; }
  static constexpr FileKind tiff() { return {Type::Tiff, RawKind::TiffBased}; }
  static constexpr FileKind webp() { return {Type::Webp, RawKind::TiffBased}; }
  static constexpr FileKind heif() { return {Type::Heif, RawKind::TiffBased}; }
  static constexpr FileKind raw_of(RawKind kind) { return {Type::Raw, kind}; }

  bool is_raw() const { return type == Type::Raw; }
  bool operator==(const FileKind& other) const { return type == other.type && (type != Type::Raw || raw == other.raw); }
  // "Jpeg" ... "Heif", or "Raw(TiffBased)" and the like.
  std::string debug() const;
};

// The compact number of an optional kind: Raw(TiffBased)..Raw(Other) 0-3,
// Jpeg 4, Png 5, Tiff 6, Webp 7, Heif 8, none 9.
std::uint8_t kind_code(std::optional<FileKind> kind);
std::optional<FileKind> kind_from_code(std::uint8_t code);

// The kind an extension (without the dot, any ASCII case) names, or none.
std::optional<FileKind> kind_from_extension(std::string_view extension);
// The extension of a path's final name: none for "..", the root, a name
// without a dot or whose only dot is its first character, or one that is not
// UTF-8; trailing separators are ignored.
std::optional<std::string> path_extension(const std::filesystem::path& path);
// kind_from_extension of path_extension, without touching the file.
std::optional<FileKind> kind_of_path(const std::filesystem::path& path);

}  // namespace bfx_formats

// The kind functions are also known under the core's module path.
namespace bfx_core::formats {
using bfx_formats::FileKind;
using bfx_formats::kind_from_extension;
using bfx_formats::kind_of_path;
using bfx_formats::RawKind;
}  // namespace bfx_core::formats
