/*
 * Decodes a TIFF structure in three layers: the 8-byte header, the 12-byte directory entries, and
 * the typed values that entries hold inline or point to. parse_header settles the byte order, and
 * Tiff carries that order beside the source because every later multi-byte read depends on it.
 * read_ifd yields raw entries, value_soft turns one entry into a Value, and uint and uints look up
 * a tag and reduce it to integers. walk drives these from the first directory offset with a queue.
 * In value_soft and walk, damage costs one value or directory, while I/O errors are passed up.
 */
#include "formats/tiff.hpp"

#include <cmath>
#include <deque>
#include <unordered_set>

#include "core/util/unicode.hpp"

namespace bfx_formats::tiff {

// Scans in file order, so it does not rely on entries being sorted by tag. The pointer refers into
// `entries` and dangles once that vector reallocates or the Ifd is destroyed.
const IfdEntry* Ifd::find(std::uint16_t tag) const {
  for (const auto& e : entries) {
    if (e.tag == tag) return &e;
  }
  return nullptr;
}

// Counts elements, not bytes: three rationals give 3 although they took 24 bytes in the file.
std::size_t Value::size() const {
  return std::visit([](const auto& v) { return v.size(); }, data_);
}

const Bytes& Value::raw_bytes() const {
  // The static empty buffer gives numeric values something valid to return by reference; a local
  // would dangle.
  static const Bytes kEmpty;
  const Bytes* b = std::get_if<Bytes>(&data_);
  return b ? *b : kEmpty;
}

std::optional<std::string> Value::text() const {
  if (type_ != Type::Bytes && type_ != Type::Ascii) return std::nullopt;
  const Bytes& b = raw_bytes();
  std::size_t end = 0;
  while (end < b.size() && b[end] != 0) ++end;
  std::string decoded = bfx_core::util::to_valid_utf8(std::string_view(reinterpret_cast<const char*>(b.data()), end));
  std::string trimmed(bfx_core::util::trim_white_space(decoded));
  if (trimmed.empty()) return std::nullopt;
  return trimmed;
}

std::optional<double> Value::float_at(std::size_t index) const {
  // This range check covers all the cases below, which index without checking again. Ascii is
  // refused so that character codes are not taken for numbers.
  if (type_ == Type::Ascii || index >= size()) return std::nullopt;
  double v = 0;
  switch (type_) {
    case Type::Bytes:
      v = raw_bytes()[index];
      break;
    case Type::Ascii:
      return std::nullopt;
    case Type::Unsigned:
      // Integers above 2^53 may be rounded here, because a double has 53 bits of precision.
      v = static_cast<double>(std::get<std::vector<std::uint64_t>>(data_)[index]);
      break;
    case Type::Signed:
      v = static_cast<double>(std::get<std::vector<std::int64_t>>(data_)[index]);
      break;
    case Type::Rational: {
      const auto r = std::get<std::vector<URational>>(data_)[index];
      if (r.den == 0) return std::nullopt;
      v = static_cast<double>(r.num) / static_cast<double>(r.den);
      break;
    }
    case Type::SRational: {
      const auto r = std::get<std::vector<SRational>>(data_)[index];
      if (r.den == 0) return std::nullopt;
      v = static_cast<double>(r.num) / static_cast<double>(r.den);
      break;
    }
    case Type::Float:
      v = std::get<std::vector<double>>(data_)[index];
      break;
  }
  // Float elements come straight from file bits, so NaN and infinity can arrive here.
  if (!std::isfinite(v)) return std::nullopt;
  return v;
}

std::optional<std::uint64_t> Value::first_uint() const {
  // An entry with count 0 decodes to an empty value, and each case below reads element 0.
  if (size() == 0) return std::nullopt;
  switch (type_) {
    case Type::Bytes:
      return raw_bytes()[0];
    case Type::Unsigned:
      return std::get<std::vector<std::uint64_t>>(data_)[0];
    case Type::Signed: {
      const std::int64_t v = std::get<std::vector<std::int64_t>>(data_)[0];
      // Without this test the cast would turn -1 into 18446744073709551615.
      if (v < 0) return std::nullopt;
      return static_cast<std::uint64_t>(v);
    }
    // Ascii, rationals and floats are refused rather than rounded or reinterpreted.
    default:
      return std::nullopt;
  }
}

// Keep the accepted types in step with decode: a type given a size here but no case there would
// come back as an empty Bytes value instead of none.
std::optional<std::size_t> type_size(std::uint16_t type) {
  switch (type) {
    case 1:
    case 2:
    case 6:
    case 7:
      return 1;
    case 3:
    case 8:
      return 2;
    case 4:
    case 9:
    case 11:
    case 13:
      return 4;
    case 5:
    case 10:
    case 12:
    case 16:
    case 17:
    case 18:
      return 8;
    default:
      return std::nullopt;
  }
}

FormatResult<TiffHeader> parse_header(const ByteSource& source) {
  auto head = source.read_at(0, 8);
  if (!head) return fail(std::move(head.error()));
  const ByteView h(*head);
  // The byte order has to be known before the magic can be read: the bytes 2A 00 are 42 in "II"
  // order but 10752 in "MM" order.
  const bool le = h[0] == 'I' && h[1] == 'I';
  const bool be = h[0] == 'M' && h[1] == 'M';
  if (!le && !be) return fail(FormatError::invalid("not a TIFF header"));
  const std::uint16_t magic = bytes::u16(h, 2, be);
  if (magic != 42 && magic != 85 && magic != 0x4F52 && magic != 0x5352) {
    return fail(FormatError::invalid("not a TIFF header"));
  }
  return TiffHeader{bytes::u32(h, 4, be), magic, be};
}

FormatResult<Ifd> Tiff::read_ifd(std::uint64_t offset) const {
  auto count_bytes = source->read_at(offset, 2);
  if (!count_bytes) return fail(std::move(count_bytes.error()));
  const std::uint16_t count = bytes::u16(*count_bytes, 0, big_endian);
  // Refusing the count here bounds the read below to 2048 * 12 + 4 = 24580 bytes.
  if (count == 0 || count > kMaxEntries) {
    return fail(FormatError::invalid("implausible IFD entry count " + std::to_string(count)));
  }
  const std::size_t entries_size = std::size_t{count} * 12;
  std::uint64_t start;
  if (bytes::add_overflows(offset, 2, start)) return fail(FormatError::truncated());
  auto body = source->read_at(start, entries_size + 4);
  bool has_next = true;
  // A directory at the very end of the source may lack the 4-byte link to the next one. With 10
  // entries the first try asks for 124 bytes and the second for 120; `next` then becomes 0, which
  // walk takes as the end of the chain.
  if (!body && body.error().kind() == FormatError::Kind::Truncated) {
    body = source->read_at(start, entries_size);
    has_next = false;
  }
  if (!body) return fail(std::move(body.error()));
  const ByteView b(*body);
  Ifd ifd;
  ifd.offset = offset;
  ifd.entries.reserve(count);
  for (std::size_t i = 0; i < count; ++i) {
    const std::size_t at = i * 12;
    IfdEntry e;
    e.tag = bytes::u16(b, at, big_endian);
    e.type = bytes::u16(b, at + 2, big_endian);
    e.count = bytes::u32(b, at + 4, big_endian);
    // Copied without swapping, because the meaning of these four bytes depends on type and count:
    // they may be several small values or one offset.
    std::copy(b.begin() + static_cast<std::ptrdiff_t>(at + 8), b.begin() + static_cast<std::ptrdiff_t>(at + 12),
              e.value.begin());
    ifd.entries.push_back(e);
  }
  ifd.next = has_next ? bytes::u32(b, entries_size, big_endian) : 0;
  return ifd;
}

std::uint32_t Tiff::raw_value(const IfdEntry& entry) const { return bytes::u32(entry.value, 0, big_endian); }

std::optional<std::uint64_t> Tiff::value_offset(const IfdEntry& entry) const {
  auto size = type_size(entry.type);
  // The threshold must match the inline test in value_soft. Two 16-bit values take 4 bytes and sit
  // in the entry, so there is no offset; three take 6 bytes, so the field is an offset.
  if (!size || *size * entry.count < 5) return std::nullopt;
  return raw_value(entry);
}

namespace {

// Reads element i at byte i * width with no bounds check of its own, so `b` must hold at least
// count * width bytes. value_soft builds a buffer of exactly that size.
template <class T, class Read>
std::vector<T> decode_all(ByteView b, std::size_t count, std::size_t width, Read read) {
  std::vector<T> out;
  out.reserve(count);
  for (std::size_t i = 0; i < count; ++i) out.push_back(read(b, i * width));
  return out;
}

// For types 1, 2 and 7 the buffer length alone decides the size, and byte order plays no part.
Value decode(std::uint16_t type, ByteView b, std::size_t count, bool be) {
  using T = Value::Type;
  switch (type) {
    case 1:
    case 7:
      return Value(T::Bytes, Bytes(b.begin(), b.end()));
    case 2:
      return Value(T::Ascii, Bytes(b.begin(), b.end()));
    case 3:
      return Value(T::Unsigned, decode_all<std::uint64_t>(b, count, 2, [be](ByteView v, std::size_t at) {
                     return std::uint64_t{bytes::u16(v, at, be)};
                   }));
    case 4:
    case 13:
      return Value(T::Unsigned, decode_all<std::uint64_t>(b, count, 4, [be](ByteView v, std::size_t at) {
                     return std::uint64_t{bytes::u32(v, at, be)};
                   }));
    case 16:
    case 18:
      return Value(T::Unsigned, decode_all<std::uint64_t>(
                                    b, count, 8, [be](ByteView v, std::size_t at) { return bytes::u64(v, at, be); }));
    case 6:
      return Value(T::Signed, decode_all<std::int64_t>(b, count, 1, [](ByteView v, std::size_t at) {
                     return std::int64_t{static_cast<std::int8_t>(v[at])};
                   }));
    case 8:
      return Value(T::Signed, decode_all<std::int64_t>(b, count, 2, [be](ByteView v, std::size_t at) {
                     // Narrowing to the signed type of the same width first makes the widening
                     // extend the sign: 0xFFFE becomes -2, not 65534.
                     return std::int64_t{static_cast<std::int16_t>(bytes::u16(v, at, be))};
                   }));
    case 9:
      return Value(T::Signed, decode_all<std::int64_t>(b, count, 4, [be](ByteView v, std::size_t at) {
                     return std::int64_t{static_cast<std::int32_t>(bytes::u32(v, at, be))};
                   }));
    case 17:
      return Value(T::Signed, decode_all<std::int64_t>(b, count, 8, [be](ByteView v, std::size_t at) {
                     return static_cast<std::int64_t>(bytes::u64(v, at, be));
                   }));
    case 5:
      return Value(T::Rational, decode_all<URational>(b, count, 8, [be](ByteView v, std::size_t at) {
                     return URational{bytes::u32(v, at, be), bytes::u32(v, at + 4, be)};
                   }));
    case 10:
      return Value(T::SRational, decode_all<SRational>(b, count, 8, [be](ByteView v, std::size_t at) {
                     return SRational{static_cast<std::int32_t>(bytes::u32(v, at, be)),
                                      static_cast<std::int32_t>(bytes::u32(v, at + 4, be))};
                   }));
    case 11:
      return Value(T::Float, decode_all<double>(b, count, 4, [be](ByteView v, std::size_t at) {
                     // Read as an integer first so that the byte order is applied; memcpy then
                     // reinterprets the bits without breaking aliasing rules.
                     const std::uint32_t bits = bytes::u32(v, at, be);
                     float f;
                     std::memcpy(&f, &bits, 4);
                     return static_cast<double>(f);
                   }));
    case 12:
      return Value(T::Float, decode_all<double>(b, count, 8, [be](ByteView v, std::size_t at) {
                     const std::uint64_t bits = bytes::u64(v, at, be);
                     double d;
                     std::memcpy(&d, &bits, 8);
                     return d;
                   }));
    default:
      return Value();
  }
}

}  // namespace

FormatResult<std::optional<Value>> Tiff::value_soft(const IfdEntry& entry) const {
  auto size = type_size(entry.type);
  if (!size) return std::optional<Value>();
  // Computed in 64 bits: the largest case, 8 bytes times a 32-bit count, cannot wrap, so the limit
  // below sees the true size before anything is allocated.
  const std::uint64_t total = std::uint64_t{*size} * entry.count;
  if (total > kMaxValueBytes) return std::optional<Value>();
  Bytes data;
  // Small values sit at the start of the field in either byte order, so the first `total` bytes
  // are taken. A big-endian 16-bit 5 is stored as 00 05 00 00; reading the field through raw_value
  // would give 327680.
  if (total <= 4) {
    data.assign(entry.value.begin(), entry.value.begin() + static_cast<std::ptrdiff_t>(total));
  } else {
    auto read = source->read_at(raw_value(entry), static_cast<std::size_t>(total));
    if (!read) {
      if (read.error().is_io()) return fail(std::move(read.error()));
      return std::optional<Value>();
    }
    data = std::move(*read);
  }
  return std::optional<Value>(decode(entry.type, data, entry.count, big_endian));
}

// An empty result covers a missing tag, a value that could not be decoded or read, and a value
// first_uint refuses, such as a negative one.
FormatResult<std::optional<std::uint64_t>> Tiff::uint(const Ifd& ifd, std::uint16_t tag) const {
  const IfdEntry* e = ifd.find(tag);
  if (!e) return std::optional<std::uint64_t>();
  auto value = value_soft(*e);
  if (!value) return fail(std::move(value.error()));
  if (!*value) return std::optional<std::uint64_t>();
  return (*value)->first_uint();
}

FormatResult<std::vector<std::uint64_t>> Tiff::uints(const Ifd& ifd, std::uint16_t tag) const {
  const IfdEntry* e = ifd.find(tag);
  if (!e) return std::vector<std::uint64_t>();
  auto value = value_soft(*e);
  if (!value) return fail(std::move(value.error()));
  if (!*value) return std::vector<std::uint64_t>();
  const Value& v = **value;
  if (const auto* list = v.unsigned_values()) return *list;
  // Types 1 and 7 both decode to Bytes, but only type 1 is treated as a list of numbers. uint
  // makes no such distinction and returns the first byte for either.
  if (v.type() == Value::Type::Bytes && e->type == 1) {
    return std::vector<std::uint64_t>(v.raw_bytes().begin(), v.raw_bytes().end());
  }
  return std::vector<std::uint64_t>();
}

FormatResult<std::vector<Walked>> walk(const Tiff& tiff, std::uint64_t first_ifd) {
  struct Item {
    std::uint64_t offset;
    IfdKind kind;
    unsigned level;
  };
  std::vector<Walked> result;
  std::unordered_set<std::uint64_t> visited;
  std::deque<Item> queue{{first_ifd, {IfdKind::Type::Ifd0, 0}, 0}};
  while (!queue.empty() && result.size() < kMaxWalkedIfds) {
    const Item item = queue.front();
    queue.pop_front();
    // Offset 0 means no directory. Remembering each offset stops loops, and a directory reached by
    // two routes keeps the kind under which it was first taken from the queue.
    if (item.offset == 0 || !visited.insert(item.offset).second) continue;
    auto ifd = tiff.read_ifd(item.offset);
    if (!ifd) {
      if (ifd.error().is_io()) return fail(std::move(ifd.error()));
      continue;
    }
    const auto type = item.kind.type;
    // Only IFD0 and its chain follow `next`; the link of a SubIFD, Exif or GPS directory is
    // ignored. With the limit at 16, link 15 still queues link 16, which queues nothing further.
    const bool in_chain = type == IfdKind::Type::Ifd0 || (type == IfdKind::Type::Next && item.kind.n < kMaxChainLinks);
    if (in_chain && ifd->next != 0) {
      const auto position = static_cast<std::uint8_t>(type == IfdKind::Type::Ifd0 ? 1 : item.kind.n + 1);
      queue.push_back({ifd->next, {IfdKind::Type::Next, position}, item.level});
    }
    const bool has_children =
        type == IfdKind::Type::Ifd0 || type == IfdKind::Type::Next || type == IfdKind::Type::SubIfd;
    // Chain links stay on their parent's level and only children go one deeper, so a long chain
    // does not use up the nesting limit. Directories on level 4 are listed but their children are
    // not.
    if (has_children && item.level < kMaxLevel) {
      auto subs = tiff.uints(*ifd, 330);
      if (!subs) return fail(std::move(subs.error()));
      for (std::size_t i = 0; i < subs->size() && i < kMaxSubIfds; ++i) {
        queue.push_back({(*subs)[i], {IfdKind::Type::SubIfd, 0}, item.level + 1});
      }
      for (auto [tag, kind] : {std::pair{std::uint16_t{34665}, IfdKind::Type::Exif},
                               std::pair{std::uint16_t{34853}, IfdKind::Type::Gps}}) {
        auto pointer = tiff.uint(*ifd, tag);
        if (!pointer) return fail(std::move(pointer.error()));
        if (*pointer) queue.push_back({**pointer, {kind, 0}, item.level + 1});
      }
    }
    // Moved only now, because the lookups above still need the entries.
    result.push_back(Walked{std::move(*ifd), item.kind});
  }
  return result;
}

}  // namespace bfx_formats::tiff
