/*
 * Decodes an H.264 sequence parameter set and maps colour codes to names. Bits strips the
 * emulation-prevention bytes once, then hands out fixed-width and Exp-Golomb fields from a moving
 * position. The parser reads through a wrapper that remembers the first failure, so it can follow
 * the syntax in order and check for errors at a few points. Fields have no markers, so even unused
 * ones must be read, or every later value would come from the wrong bits.
 */
#include "video/sps.hpp"

#include <algorithm>
#include <array>

namespace bfx_video::remux {

Bits::Bits(std::span<const std::uint8_t> bytes) {
  data_.reserve(bytes.size());
  unsigned zeros = 0;
  for (std::uint8_t b : bytes) {
    if (b == 3 && zeros >= 2) {
      // The count restarts after a dropped byte: 00 00 03 00 00 03 loses both threes, while 00 03
      // keeps its three.
      zeros = 0;
      continue;
    }
    data_.push_back(b);
    zeros = b == 0 ? zeros + 1 : 0;
  }
}

std::optional<std::uint32_t> Bits::bits(unsigned n) {
  std::uint32_t value = 0;
  for (unsigned i = 0; i < n; ++i) {
    const std::uint64_t byte = pos_ >> 3;
    if (byte >= data_.size()) return std::nullopt;
    // At position 10 this takes byte 1 and shifts by 5, which picks its third bit from the top.
    const unsigned bit = (data_[byte] >> (7 - (pos_ & 7))) & 1U;
    value = (value << 1) | bit;
    ++pos_;
  }
  return value;
}

// Also consumes the 1 that ends the run. A run of 32 zeros is refused because the code would no
// longer fit in 32 bits.
std::optional<unsigned> Bits::leading_zeros() {
  unsigned zeros = 0;
  for (;;) {
    auto bit = bits(1);
    if (!bit) return std::nullopt;
    if (*bit == 1) return zeros;
    if (++zeros >= 32) return std::nullopt;
  }
}

std::optional<std::uint32_t> Bits::ue() {
  auto zeros = leading_zeros();
  if (!zeros) return std::nullopt;
  auto rest = bits(*zeros);
  if (!rest) return std::nullopt;
  // For 00101 there are two zeros and the remaining bits 01, giving 3 + 1 = 4.
  return static_cast<std::uint32_t>((std::uint64_t{1} << *zeros) - 1 + *rest);
}

std::optional<std::int32_t> Bits::se() {
  auto code = ue();
  if (!code) return std::nullopt;
  const std::int64_t k = *code;
  // Codes alternate in sign: 1, 2, 3, 4 become 1, -1, 2, -2.
  return static_cast<std::int32_t>((k & 1) ? (k + 1) / 2 : -(k / 2));
}

namespace {

// These profiles carry extra chroma, bit depth and scaling fields in the SPS. A wrong answer here
// would misplace everything read after them.
bool high_profile(std::uint32_t profile) {
  static constexpr std::array<std::uint32_t, 13> kHigh = {100, 110, 122, 244, 44, 83, 86, 118, 128, 138, 139, 134, 135};
  return std::find(kHigh.begin(), kHigh.end(), profile) != kHigh.end();
}

// Every read either succeeds or ends the parse: a macro-free chain of
// optionals would bury the order of fields the standard gives.
struct Reader {
  Bits bits;
  // Once false it stays false, and further reads return 0 without moving. A zero is therefore
  // meaningful only while this holds.
  bool ok = true;
  std::uint32_t u(unsigned n) {
    if (!ok) return 0;
    auto v = bits.bits(n);
    if (!v) ok = false;
    return v.value_or(0);
  }
  std::uint32_t ue() {
    if (!ok) return 0;
    auto v = bits.ue();
    if (!v) ok = false;
    return v.value_or(0);
  }
  void se() {
    if (!ok) return;
    if (!bits.se()) ok = false;
  }
};

}  // namespace

std::optional<AvcSps> parse_avc_sps(std::span<const std::uint8_t> nal) {
  if (nal.empty()) return std::nullopt;
  Reader r{Bits(nal.subspan(1))};
  AvcSps sps;
  const std::uint32_t profile = r.u(8);
  r.u(8);
  r.u(8);
  r.ue();
  if (!r.ok) return std::nullopt;
  if (high_profile(profile)) {
    const std::uint32_t chroma = r.ue();
    sps.chroma_format_idc = static_cast<std::uint8_t>(chroma);
    if (chroma == 3) sps.separate_colour_plane = r.u(1) == 1;
    // The luma depth is kept; the chroma depth that follows is read and dropped.
    sps.bit_depth = static_cast<std::uint8_t>(r.ue() + 8);
    r.ue();
    r.u(1);
    if (r.u(1) == 1) {
      const int lists = sps.chroma_format_idc == 3 ? 12 : 8;
      for (int i = 0; i < lists && r.ok; ++i) {
        if (r.u(1) == 0) continue;
        // The first six lists are 4x4 with 16 entries, the rest 8x8 with 64. Their values are
        // discarded, but their length depends on the deltas, so they have to be decoded.
        const int size = i < 6 ? 16 : 64;
        int last = 8;
        int next = 8;
        for (int j = 0; j < size && r.ok; ++j) {
          // A next value of 0 ends the coded deltas, and the rest of the list takes up no bits.
          if (next != 0) {
            auto delta = r.bits.se();
            if (!delta) {
              r.ok = false;
              break;
            }
            // Wraps into 0 to 255, also for a strongly negative delta: 8 with delta -10 gives 254.
            next = static_cast<int>(((static_cast<std::int64_t>(last) + *delta + 256) % 256 + 256) % 256);
          }
          if (next != 0) last = next;
        }
      }
    }
  }
  sps.log2_max_frame_num = r.ue() + 4;
  sps.pic_order_cnt_type = r.ue();
  if (!r.ok) return std::nullopt;
  if (sps.pic_order_cnt_type == 0) {
    sps.log2_max_pic_order_cnt_lsb = r.ue() + 4;
  } else if (sps.pic_order_cnt_type == 1) {
    r.u(1);
    r.se();
    r.se();
    const std::uint32_t cycle = r.ue();
    // The count comes from the stream, so the loop also stops as soon as the data runs out.
    for (std::uint32_t i = 0; i < cycle && r.ok; ++i) r.se();
  }
  r.ue();
  r.u(1);
  const std::uint32_t width_mbs = r.ue() + 1;
  const std::uint32_t height_units = r.ue() + 1;
  sps.frame_mbs_only = r.u(1) == 1;
  if (!sps.frame_mbs_only) r.u(1);
  r.u(1);
  std::uint32_t left = 0, right = 0, top = 0, bottom = 0;
  if (r.u(1) == 1) {
    left = r.ue();
    right = r.ue();
    top = r.ue();
    bottom = r.ue();
  }
  if (!r.ok) return std::nullopt;
  // Crop offsets count in chroma units: two luma samples across for 4:2:0 and 4:2:2, and two down
  // for 4:2:0 only.
  const std::uint32_t crop_x = (sps.chroma_format_idc == 1 || sps.chroma_format_idc == 2) ? 2 : 1;
  const std::uint32_t crop_y = sps.chroma_format_idc == 1 ? 2 : 1;
  sps.width = width_mbs * 16 - crop_x * (left + right);
  // When fields are allowed, heights count in field units and are doubled. Both 68 units with a
  // bottom crop of 4 (frames only) and 34 units with a crop of 2 (fields) give 1080.
  sps.height = (height_units * 16 - crop_y * (top + bottom)) * (2 - (sps.frame_mbs_only ? 1 : 0));
  // A failed read also returns 0, so ok decides between a valid SPS without VUI and a truncated
  // one.
  if (r.u(1) == 0) return r.ok ? std::optional(sps) : std::nullopt;
  if (r.u(1) == 1) {
    // Aspect code 255 means that an explicit width and height follow.
    if (r.u(8) == 255) {
      r.u(16);
      r.u(16);
    }
  }
  if (r.u(1) == 1) r.u(1);
  if (r.u(1) == 1) {
    r.u(3);
    const bool full = r.u(1) == 1;
    if (r.ok) sps.full_range = full;
    if (r.u(1) == 1) {
      const auto p = static_cast<std::uint8_t>(r.u(8));
      const auto t = static_cast<std::uint8_t>(r.u(8));
      const auto m = static_cast<std::uint8_t>(r.u(8));
      sps.colour_primaries = p;
      sps.transfer_characteristics = t;
      sps.matrix_coefficients = m;
    }
  }
  if (r.u(1) == 1) {
    r.ue();
    r.ue();
  }
  if (r.u(1) == 1) {
    const std::uint32_t units = r.u(32);
    const std::uint32_t scale = r.u(32);
    // The clock ticks once per field, hence the half: 60000 / 1001 * 0.5 is about 29.97. Zero
    // units leave the rate unset.
    if (units != 0) sps.frame_rate = static_cast<double>(scale) / static_cast<double>(units) * 0.5;
  }
  if (!r.ok) return std::nullopt;
  return sps;
}

std::optional<std::string> matrix_name(std::uint8_t code) {
  switch (code) {
    case 1:
      return "ITU_R_709_2";
    case 6:
      return "ITU_R_601_4";
    case 9:
      return "ITU_R_2020";
    default:
      return std::nullopt;
  }
}

// Codes 1, 6, 14 and 15 describe the same curve, so they share a name. A code not listed gives
// none.
std::optional<std::string> transfer_name(std::uint8_t code) {
  switch (code) {
    case 1:
    case 6:
    case 14:
    case 15:
      return "ITU_R_709_2";
    case 16:
      return "SMPTE_ST_2084_PQ";
    case 18:
      return "ITU_R_2100_HLG";
    default:
      return std::nullopt;
  }
}

std::optional<std::string> primaries_name(std::uint8_t code) {
  switch (code) {
    case 1:
      return "ITU_R_709_2";
    case 9:
      return "ITU_R_2020";
    case 12:
      return "P3_D65";
    default:
      return std::nullopt;
  }
}

}  // namespace bfx_video::remux
