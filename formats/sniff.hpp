// Recognising an image file by its first bytes, with the extension as tie-breaker.
#pragma once

#include <array>
#include <optional>
#include <string_view>

#include "formats/kinds.hpp"
#include "formats/source.hpp"

namespace bfx_formats::sniff {

inline constexpr std::array<std::string_view, 33> TIFF_RAW_EXTENSIONS = {
    "arw", "sr2", "srf", "cr2", "nef", "nrw", "dng", "orf", "pef", "rw2", "rwl",
    "srw", "3fr", "fff", "iiq", "mos", "erf", "kdc", "dcr", "mef", "gpr", "raw",
    "dcs", "k25", "mdc", "ptx", "pxn", "rwz", "sti", "cap", "eip", "ari", "obm"};
inline constexpr std::array<std::string_view, 15> OTHER_RAW_EXTENSIONS = {
    "x3f", "mrw", "crw", "cr3", "raf", "bay", "drf", "kc2", "r3d", "rdc", "cs1", "ia", "qtk", "mfw", "braw"};
inline constexpr std::array<std::string_view, 12> HEIF_BRANDS = {"mif1", "msf1", "heic", "heix", "heim", "heis",
                                                                 "hevc", "hevx", "hevm", "hevs", "avif", "avis"};

// Raw(Other) for an extension (already normalised) in either RAW list.
std::optional<FileKind> raw_by_extension(std::string_view normalised_extension);

// The kind the first (at most 64) bytes show; the extension (with or without
// leading dots, any ASCII case) decides TIFF against RAW and unknown heads.
// Never fails: an unreadable head gives none.
std::optional<FileKind> sniff(const ByteSource& source, std::string_view extension);

}  // namespace bfx_formats::sniff
