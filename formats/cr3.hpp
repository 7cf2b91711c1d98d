// Canon CR3 (ISO-BMFF) layout, metadata and preview candidates.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>
#include <vector>

#include "formats/bmff.hpp"
#include "formats/source.hpp"
#include "formats/tagset.hpp"

namespace bfx_formats {

// Where a JPEG preview may start; the length when the container states it.
struct PreviewCandidate {
  std::uint64_t offset = 0;
  std::optional<std::uint64_t> length;
  bool operator==(const PreviewCandidate&) const = default;
};

}  // namespace bfx_formats

namespace bfx_formats::cr3 {

struct Cr3Layout {
  // Per track: the first chunk's offset and the first sample's size.
  std::vector<std::pair<std::uint64_t, std::uint64_t>> samples;
  std::optional<bmff::BoxHeader> cmt1, cmt2, cmt3, cmt4;
  std::optional<bmff::BoxHeader> thmb, prvw;
};

inline constexpr std::uint64_t kMaxCmtBytes = 4194304;

// 85c0b687-820f-11e0-8111-f4ce462b6a48, inside "moov".
inline constexpr bmff::Uuid kMetadataUuid = {0x85, 0xc0, 0xb6, 0x87, 0x82, 0x0f, 0x11, 0xe0,
                                             0x81, 0x11, 0xf4, 0xce, 0x46, 0x2b, 0x6a, 0x48};
// eaf42b5e-1c98-4b88-b9fb-b7dc406e4d16, at the top level.
inline constexpr bmff::Uuid kPreviewUuid = {0xea, 0xf4, 0x2b, 0x5e, 0x1c, 0x98, 0x4b, 0x88,
                                            0xb9, 0xfb, 0xb7, 0xdc, 0x40, 0x6e, 0x4d, 0x16};

FormatResult<Cr3Layout> layout(const ByteSource& source);
FormatStatus candidates(const ByteSource& source, std::vector<PreviewCandidate>& out);
FormatResult<Metadata> read_metadata(const ByteSource& source);

}  // namespace bfx_formats::cr3
