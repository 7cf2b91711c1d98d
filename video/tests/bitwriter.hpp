// Builds H.264 bit syntax for test fixtures: fixed-width fields, Exp-Golomb
// codes, then emulation prevention as an encoder writes it.
#pragma once

#include <cstdint>
#include <vector>

namespace bfx_video_test {

// Writes H.264 bit syntax into a growing byte vector and uses it to build SPS units for tests.
// Field calls append bits from the top of each byte and return the writer, so a syntax table reads
// as a chain. Calling nal() finishes a copy with the stop bit and padding, then inserts the
// emulation-prevention bytes. make_sps writes its fields in the order parse_avc_sps reads them, so
// a change to one side has to be matched on the other.
class BitWriter {
 public:
  BitWriter& u(unsigned n, std::uint64_t value) {
    for (unsigned i = n; i-- > 0;) bit((value >> i) & 1U);
    return *this;
  }
  BitWriter& ue(std::uint32_t value) {
    // Widened to 64 bits so that adding 1 to the largest value can't wrap. A value of 4 gives v =
    // 5 and len = 2, written as 00 then 101.
    const std::uint64_t v = std::uint64_t{value} + 1;
    unsigned len = 0;
    while ((v >> len) > 1) ++len;
    u(len, 0);
    return u(len + 1, v);
  }
  BitWriter& se(std::int32_t value) {
    // Positive values take the odd codes: 1, -1, 2 become 1, 2, 3.
    return ue(value > 0 ? static_cast<std::uint32_t>(2 * value - 1) : static_cast<std::uint32_t>(-2 * value));
  }
  // Stop bit and zero padding to a whole byte.
  std::vector<std::uint8_t> rbsp() {
    // Works on a copy, so the writer can still be extended or read out again afterwards.
    BitWriter copy = *this;
    copy.bit(1);
    while (copy.count_ % 8 != 0) copy.bit(0);
    return copy.bytes_;
  }
  // The NAL unit: header byte, then the RBSP with emulation prevention.
  std::vector<std::uint8_t> nal(std::uint8_t header) {
    std::vector<std::uint8_t> out{header};
    int zeros = 0;
    for (std::uint8_t b : rbsp()) {
      // Any byte from 0 to 3 after two zeros needs a 3 before it: 00 00 01 becomes 00 00 03 01.
      if (zeros >= 2 && b <= 3) {
        out.push_back(3);
        zeros = 0;
      }
      out.push_back(b);
      zeros = b == 0 ? zeros + 1 : 0;
    }
    return out;
  }

 private:
  void bit(unsigned b) {
    // A fresh zero byte starts at every eighth bit, so only the 1 bits need setting.
    if (count_ % 8 == 0) bytes_.push_back(0);
    if (b) bytes_.back() |= static_cast<std::uint8_t>(0x80 >> (count_ % 8));
    ++count_;
  }
  std::vector<std::uint8_t> bytes_;
  std::size_t count_ = 0;
};

// The defaults describe 1920x1088, from 120 and 68 units of 16; setting crop_bottom to 4 gives
// 1080. Colour, range and timing are written only when vui is set.
struct SpsSpec {
  unsigned profile = 66;
  unsigned chroma = 1;
  unsigned depth_minus8 = 0;
  unsigned width_mbs = 120;
  unsigned height_units = 68;
  bool frame_mbs_only = true;
  unsigned crop_left = 0, crop_right = 0, crop_top = 0, crop_bottom = 0;
  unsigned poc_type = 0;
  unsigned log2_poc_lsb_minus4 = 2;
  bool vui = false;
  bool colour = false;
  unsigned primaries = 1, transfer = 1, matrix = 1;
  bool full_range = false;
  bool timing = false;
  std::uint32_t units = 1001, scale = 60000;
};

inline std::vector<std::uint8_t> make_sps(const SpsSpec& s) {
  BitWriter w;
  w.u(8, s.profile).u(8, 0).u(8, 40).ue(0);
  // chroma and depth_minus8 reach the output for these four profiles alone.
  const bool high = s.profile == 100 || s.profile == 110 || s.profile == 122 || s.profile == 244;
  if (high) {
    w.ue(s.chroma);
    if (s.chroma == 3) w.u(1, 0);
    w.ue(s.depth_minus8).ue(s.depth_minus8).u(1, 0).u(1, 0);
  }
  w.ue(0).ue(s.poc_type);
  if (s.poc_type == 0) w.ue(s.log2_poc_lsb_minus4);
  w.ue(4).u(1, 0).ue(s.width_mbs - 1).ue(s.height_units - 1).u(1, s.frame_mbs_only ? 1 : 0);
  if (!s.frame_mbs_only) w.u(1, 0);
  w.u(1, 1);
  const bool crop = s.crop_left || s.crop_right || s.crop_top || s.crop_bottom;
  w.u(1, crop ? 1 : 0);
  if (crop) w.ue(s.crop_left).ue(s.crop_right).ue(s.crop_top).ue(s.crop_bottom);
  w.u(1, s.vui ? 1 : 0);
  if (s.vui) {
    w.u(1, 0).u(1, 0);
    w.u(1, 1).u(3, 5).u(1, s.full_range ? 1 : 0).u(1, s.colour ? 1 : 0);
    if (s.colour) w.u(8, s.primaries).u(8, s.transfer).u(8, s.matrix);
    w.u(1, 0);
    w.u(1, s.timing ? 1 : 0);
    if (s.timing) w.u(32, s.units).u(32, s.scale).u(1, 1);
    // The parser stops after the timing values, so it doesn't read these closing flags.
    w.u(1, 0).u(1, 0).u(1, 0).u(1, 0);
  }
  return w.nal(0x67);
}

}  // namespace bfx_video_test
