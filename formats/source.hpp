// Random-access byte sources: the input of every structure reader.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>

#include "formats/bytes.hpp"
#include "formats/error.hpp"

namespace bfx_formats::source {

// Contract of read_at: offset + length beyond len (or overflowing) gives
// Truncated; a zero-length read inside the source gives an empty buffer; a
// successful read is never short.
class ByteSource {
 public:
  virtual ~ByteSource() = default;
  virtual std::uint64_t len() const = 0;
  virtual FormatResult<Bytes> read_at(std::uint64_t offset, std::size_t length) const = 0;
  bool is_empty() const { return len() == 0; }
};

// An open file of fixed length with a cache of eight 64 KiB blocks. Reads may
// come from several threads: cached reads are serialised by one mutex, reads
// of 128 KiB or more bypass the cache and take no lock.
class FileSource final : public ByteSource {
 public:
  static constexpr std::uint64_t kBlockSize = 65536;
  static constexpr std::size_t kMaxBlocks = 8;
  static constexpr std::size_t kBypassSize = 131072;

  static FormatResult<FileSource> open(const std::filesystem::path& path);
  // Takes ownership of an already open descriptor (closed on failure too).
  static FormatResult<FileSource> from_fd(int fd);

  FileSource(FileSource&&) noexcept;
  FileSource& operator=(FileSource&&) noexcept;
  ~FileSource() override;

  std::uint64_t len() const override;
  FormatResult<Bytes> read_at(std::uint64_t offset, std::size_t length) const override;

  // For tests: the block numbers cached, in insertion order.
  std::vector<std::uint64_t> cached_blocks() const;

 private:
  struct State;
  explicit FileSource(std::unique_ptr<State> state);
  std::unique_ptr<State> state_;
};

// Bytes already in memory; they must outlive the source.
class SliceSource final : public ByteSource {
 public:
  explicit SliceSource(ByteView bytes) : bytes_(bytes) {}
  std::uint64_t len() const override { return bytes_.size(); }
  FormatResult<Bytes> read_at(std::uint64_t offset, std::size_t length) const override;

 private:
  ByteView bytes_;
};

// A sub-range of another source with its own offsets from 0. Not clamped to
// the parent: reading a part beyond the parent's end gives the parent's
// Truncated.
class Window final : public ByteSource {
 public:
  Window(const ByteSource& parent, std::uint64_t start, std::uint64_t length)
      : parent_(&parent), start_(start), length_(length) {}
  // A window from `start` with `length`, cut at the parent's end (empty when
  // start lies beyond it).
  static Window clamped(const ByteSource& parent, std::uint64_t start, std::uint64_t length);
  std::uint64_t len() const override { return length_; }
  FormatResult<Bytes> read_at(std::uint64_t offset, std::size_t length) const override;

 private:
  const ByteSource* parent_;
  std::uint64_t start_;
  std::uint64_t length_;
};

// Errors of the stream view of a source, shaped like the I/O errors of a
// stream interface: an operating-system error, an unexpected end of file, or
// an invalid argument.
struct StreamError {
  enum class Kind : std::uint8_t { Os, UnexpectedEof, InvalidInput };
  Kind kind;
  bfx_core::error::SystemError os;
  std::string message;
  std::string to_string() const { return kind == Kind::Os ? os.text() : message; }
};

enum class SeekFrom : std::uint8_t { Start, End, Current };

// A readable, seekable stream over a source, for readers that work on streams.
class SourceReader {
 public:
  explicit SourceReader(const ByteSource& source) : source_(&source) {}
  // Reads up to destination.size() bytes; 0 at the end of the source.
  std::expected<std::size_t, StreamError> read(std::span<std::uint8_t> destination);
  // Start takes `delta` as an unsigned position; End and Current add it.
  std::expected<std::uint64_t, StreamError> seek(SeekFrom from, std::int64_t delta);
  std::expected<std::uint64_t, StreamError> seek_to(std::uint64_t position);
  std::uint64_t position() const { return position_; }

 private:
  const ByteSource* source_;
  std::uint64_t position_ = 0;
};

}  // namespace bfx_formats::source

namespace bfx_formats {
using source::ByteSource;
using source::FileSource;
using source::SliceSource;
using source::Window;
}  // namespace bfx_formats
