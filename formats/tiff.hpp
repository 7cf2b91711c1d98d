// TIFF structure: headers, image file directories, entry values and the
// bounded breadth-first walk over a structure's directories.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "formats/source.hpp"

namespace bfx_formats::tiff {

struct TiffHeader {
  std::uint64_t first_ifd = 0;
  std::uint16_t magic = 0;  // 42, 85, 0x4F52 or 0x5352
  bool big_endian = false;
};

struct IfdEntry {
  std::uint16_t tag = 0;
  std::uint16_t type = 0;
  std::uint32_t count = 0;
  std::array<std::uint8_t, 4> value{};  // as stored, in the file's byte order
};

struct Ifd {
  std::vector<IfdEntry> entries;
  std::uint64_t offset = 0;
  std::uint32_t next = 0;
  // The first entry with the tag; later duplicates are ignored.
  const IfdEntry* find(std::uint16_t tag) const;
};

struct IfdKind {
  enum class Type : std::uint8_t { Ifd0, Next, SubIfd, Exif, Gps };
  Type type = Type::Ifd0;
  std::uint8_t n = 0;  // Next: position in the chain after IFD0
  bool operator==(const IfdKind&) const = default;
};

struct Walked {
  Ifd ifd;
  IfdKind kind;
};

struct URational {
  std::uint32_t num = 0;
  std::uint32_t den = 0;
};
struct SRational {
  std::int32_t num = 0;
  std::int32_t den = 0;
};

// A decoded entry value.
class Value {
 public:
  enum class Type : std::uint8_t { Bytes, Ascii, Unsigned, Signed, Rational, SRational, Float };
  using Data = std::variant<Bytes, std::vector<std::uint64_t>, std::vector<std::int64_t>, std::vector<URational>,
                            std::vector<SRational>, std::vector<double>>;

  Value() : type_(Type::Bytes), data_(Bytes{}) {}
  Value(Type type, Data data) : type_(type), data_(std::move(data)) {}

  Type type() const { return type_; }
  std::size_t size() const;
  // Bytes and Ascii: the raw bytes; empty for other types.
  const Bytes& raw_bytes() const;
  const std::vector<std::uint64_t>* unsigned_values() const { return std::get_if<std::vector<std::uint64_t>>(&data_); }

  // Bytes/Ascii only: up to the first NUL, lossy UTF-8, trimmed of white
  // space; none when empty.
  std::optional<std::string> text() const;
  // Element `index` as a finite double (rationals divided; none for a zero
  // denominator, for Ascii and out of range).
  std::optional<double> float_at(std::size_t index) const;
  // The first element of Bytes, Unsigned, or non-negative Signed.
  std::optional<std::uint64_t> first_uint() const;

 private:
  Type type_;
  Data data_;
};

// Bytes per value of a TIFF field type; none for types not decoded.
std::optional<std::size_t> type_size(std::uint16_t type);

FormatResult<TiffHeader> parse_header(const ByteSource& source);

// A reader over one TIFF structure whose header is at offset 0 of the source.
struct Tiff {
  const ByteSource* source;
  bool big_endian;

  static constexpr std::uint16_t kMaxEntries = 2048;
  static constexpr std::uint64_t kMaxValueBytes = 262144;

  FormatResult<Ifd> read_ifd(std::uint64_t offset) const;
  // The decoded value; none for an undecodable type, a value over 256 KiB or
  // one that cannot be read; only Io errors come back.
  FormatResult<std::optional<Value>> value_soft(const IfdEntry& entry) const;
  FormatResult<std::optional<std::uint64_t>> uint(const Ifd& ifd, std::uint16_t tag) const;
  FormatResult<std::vector<std::uint64_t>> uints(const Ifd& ifd, std::uint16_t tag) const;
  // Where an out-of-line value lies (values of 5 bytes or more); not read.
  std::optional<std::uint64_t> value_offset(const IfdEntry& entry) const;
  // The 4-byte value field as an unsigned 32-bit number in this byte order.
  std::uint32_t raw_value(const IfdEntry& entry) const;
};

inline constexpr std::size_t kMaxWalkedIfds = 64;
inline constexpr std::uint8_t kMaxChainLinks = 16;
inline constexpr std::size_t kMaxSubIfds = 32;
inline constexpr unsigned kMaxLevel = 4;

// IFD0, its chain, SubIFDs, Exif and GPS IFDs, breadth-first within the
// limits above; only Io errors come back.
FormatResult<std::vector<Walked>> walk(const Tiff& tiff, std::uint64_t first_ifd);

}  // namespace bfx_formats::tiff
