// H.264 sequence parameter sets and the colour names of coded streams.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <vector>

namespace bfx_video::remux {

// RBSP bit reader: emulation-prevention bytes removed, bits read MSB first.
class Bits {
 public:
  explicit Bits(std::span<const std::uint8_t> bytes);
  // n from 0 to 32; none when the data ends first (the position still moves).
  std::optional<std::uint32_t> bits(unsigned n);
  std::optional<std::uint32_t> ue();
  std::optional<std::int32_t> se();
  const std::vector<std::uint8_t>& data() const { return data_; }
  std::uint64_t pos() const { return pos_; }

 private:
  std::optional<unsigned> leading_zeros();
  std::vector<std::uint8_t> data_;
  std::uint64_t pos_ = 0;
};

struct AvcSps {
  std::optional<double> frame_rate;
  std::uint32_t width = 0;
  std::uint32_t height = 0;
  std::uint32_t log2_max_frame_num = 0;
  std::uint32_t pic_order_cnt_type = 0;
  std::uint32_t log2_max_pic_order_cnt_lsb = 0;
  std::optional<std::uint8_t> colour_primaries;
  std::optional<std::uint8_t> transfer_characteristics;
  std::optional<std::uint8_t> matrix_coefficients;
  bool frame_mbs_only = true;
  bool separate_colour_plane = false;
  std::optional<bool> full_range;
  std::uint8_t chroma_format_idc = 1;
  std::uint8_t bit_depth = 8;
};

// One whole SPS NAL unit with its header byte; none when it does not parse.
std::optional<AvcSps> parse_avc_sps(std::span<const std::uint8_t> nal);

std::optional<std::string> matrix_name(std::uint8_t code);
std::optional<std::string> transfer_name(std::uint8_t code);
std::optional<std::string> primaries_name(std::uint8_t code);

}  // namespace bfx_video::remux
