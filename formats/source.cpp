/*
 * Serves byte reads from an open file, a block of memory or a part of another source, and offers a
 * stream with a position on top. Each read is checked against the source's length before it
 * touches data, so callers get the full count or an error. File reads split by size: large ones go
 * straight to the descriptor, smaller ones are assembled from cached blocks under a mutex. A
 * window shifts offsets and hands the read to its parent, which checks the range again.
 */
#include "formats/source.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

#include "core/util/file.hpp"

namespace bfx_formats::source {

namespace {

using bfx_core::error::SystemError;

// The sum is tested for overflow first, so end is compared only when it is a real position. A
// range may touch the end: with total 10, offset 8 and length 2 pass, length 3 does not.
bool out_of_range(std::uint64_t offset, std::size_t length, std::uint64_t total) {
  std::uint64_t end;
  return bytes::add_overflows(offset, length, end) || end > total;
}

// Fills the whole buffer from the file; a read of 0 bytes before that is a
// short file.
FormatStatus pread_all(int fd, std::uint64_t offset, std::uint8_t* out, std::size_t length) {
  const auto read = bfx_core::util::read_all_at(fd, {out, length}, offset);
  if (read.error != 0) return fail(FormatError::io_errno(read.error));
  // Reached when the file has shrunk since its length was taken at opening.
  if (read.got < length) return fail(FormatError::truncated());
  return {};
}

}  // namespace

struct FileSource::State {
  struct Block {
    std::uint64_t number;
    Bytes data;
    std::uint64_t last_use;
  };
  // Descriptor and length are set while opening and only read afterwards, which is why large reads
  // can use them without the mutex.
  bfx_core::util::UniqueFd fd;
  std::uint64_t length = 0;
  mutable std::mutex mutex;
  mutable std::vector<Block> blocks;  // guarded by mutex
  mutable std::uint64_t tick = 0;     // guarded by mutex
};

FileSource::FileSource(std::unique_ptr<State> state) : state_(std::move(state)) {}
// A moved-from source has no State left, so it may only be assigned to or destroyed.
FileSource::FileSource(FileSource&&) noexcept = default;
FileSource& FileSource::operator=(FileSource&&) noexcept = default;
FileSource::~FileSource() = default;

FormatResult<FileSource> FileSource::open(const std::filesystem::path& path) {
  auto fd = bfx_core::util::open_regular(path);
  if (!fd) return fail(FormatError::io(std::move(fd.error())));
  return from_fd(fd->release());
}

FormatResult<FileSource> FileSource::from_fd(int fd) {
  auto state = std::make_unique<State>();
  state->fd.reset(fd);  // closed by State on every path
  struct stat st {};
  if (::fstat(fd, &st) != 0) return fail(FormatError::io_errno(errno));
  state->length = st.st_size > 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  state->blocks.reserve(kMaxBlocks);
  return FileSource(std::move(state));
}

std::uint64_t FileSource::len() const { return state_->length; }

FormatResult<Bytes> FileSource::read_at(std::uint64_t offset, std::size_t n) const {
  const State& s = *state_;
  // This check also guarantees that offset + n below cannot wrap.
  if (out_of_range(offset, n, s.length)) return fail(FormatError::truncated());
  if (n == 0) return Bytes{};
  if (n >= kBypassSize) {
    Bytes out(n);
    auto status = pread_all(s.fd.get(), offset, out.data(), n);
    if (!status) return fail(std::move(status.error()));
    return out;
  }
  Bytes out;
  out.reserve(n);
  // The lock is held across the disk read too, so the iterator into blocks stays valid and two
  // threads missing the same block do not both load it.
  std::lock_guard lock(s.mutex);
  std::uint64_t pos = offset;
  const std::uint64_t end = offset + n;
  // Each pass copies the part of the range that lies in one block. For 100 bytes at offset 65500,
  // block 0 gives 36 bytes from position 65500 and block 1 gives the other 64 from its start.
  while (pos < end) {
    ++s.tick;
    const std::uint64_t number = pos / kBlockSize;
    auto it = std::find_if(s.blocks.begin(), s.blocks.end(), [&](const State::Block& b) { return b.number == number; });
    if (it == s.blocks.end()) {
      const std::uint64_t block_start = number * kBlockSize;
      // The last block of a file is usually shorter: a file of 70000 bytes has 4464 bytes in block
      // 1.
      const std::size_t block_length = static_cast<std::size_t>(std::min(kBlockSize, s.length - block_start));
      // Loaded into a local buffer first, so a failed read leaves the cache as it was.
      Bytes data(block_length);
      auto status = pread_all(s.fd.get(), block_start, data.data(), block_length);
      if (!status) return fail(std::move(status.error()));
      if (s.blocks.size() < kMaxBlocks) {
        s.blocks.push_back(State::Block{number, std::move(data), 0});
        it = s.blocks.end() - 1;
      } else {
        // min_element keeps the earliest entry among equal ticks.
        it = std::min_element(s.blocks.begin(), s.blocks.end(),
                              [](const State::Block& a, const State::Block& b) { return a.last_use < b.last_use; });
        // The least recently used block is replaced in its slot, so the new number appears at the
        // old one's place in cached_blocks.
        it->number = number;
        it->data = std::move(data);
      }
    }
    // The tick grows for each block visited, so no two blocks touched by a read share a value and
    // the one to evict is unambiguous.
    it->last_use = s.tick;
    const std::size_t in_block = static_cast<std::size_t>(pos % kBlockSize);
    const std::size_t take = static_cast<std::size_t>(std::min<std::uint64_t>(end - pos, it->data.size() - in_block));
    out.insert(out.end(), it->data.begin() + static_cast<std::ptrdiff_t>(in_block),
               it->data.begin() + static_cast<std::ptrdiff_t>(in_block + take));
    pos += take;
  }
  return out;
}

std::vector<std::uint64_t> FileSource::cached_blocks() const {
  std::lock_guard lock(state_->mutex);
  std::vector<std::uint64_t> numbers;
  for (const auto& b : state_->blocks) numbers.push_back(b.number);
  return numbers;
}

FormatResult<Bytes> SliceSource::read_at(std::uint64_t offset, std::size_t length) const {
  if (out_of_range(offset, length, bytes_.size())) return fail(FormatError::truncated());
  auto first = bytes_.begin() + static_cast<std::ptrdiff_t>(offset);
  return Bytes(first, first + static_cast<std::ptrdiff_t>(length));
}

Window Window::clamped(const ByteSource& parent, std::uint64_t start, std::uint64_t length) {
  const std::uint64_t total = parent.len();
  // With a parent of 100 bytes, start 120 becomes an empty window at 100, and start 90 with length
  // 50 is cut to 10. Subtracting from total avoids the overflow that start + length could have.
  if (start >= total) return Window(parent, std::min(start, total), 0);
  return Window(parent, start, std::min(length, total - start));
}

FormatResult<Bytes> Window::read_at(std::uint64_t offset, std::size_t length) const {
  std::uint64_t absolute;
  // The range is checked against the window's own length first, so a read cannot reach parent
  // bytes outside the window.
  if (out_of_range(offset, length, length_) || bytes::add_overflows(start_, offset, absolute)) {
    return fail(FormatError::truncated());
  }
  return parent_->read_at(absolute, length);
}

std::expected<std::size_t, StreamError> SourceReader::read(std::span<std::uint8_t> destination) {
  const std::uint64_t total = source_->len();
  const std::uint64_t left = position_ >= total ? 0 : total - position_;
  // Capping at what is left turns a read across the end into a shorter one instead of Truncated.
  // The position may lie beyond the end after a seek; that reads as 0 bytes.
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(destination.size(), left));
  if (n == 0) return 0;
  auto got = source_->read_at(position_, n);
  if (!got) {
    const FormatError& e = got.error();
    if (e.is_io()) return std::unexpected(StreamError{StreamError::Kind::Os, e.source(), {}});
    return std::unexpected(StreamError{StreamError::Kind::UnexpectedEof, {}, e.to_string()});
  }
  std::memcpy(destination.data(), got->data(), n);
  // Advanced only after success, so a failed read can be repeated from the same place.
  position_ += n;
  return n;
}

// A refused seek leaves the position unchanged. Positions beyond the end are accepted; a negative
// Start falls through to the error at the bottom.
std::expected<std::uint64_t, StreamError> SourceReader::seek(SeekFrom from, std::int64_t delta) {
  std::uint64_t base = 0;
  switch (from) {
    case SeekFrom::Start:
      if (delta < 0) break;
      position_ = static_cast<std::uint64_t>(delta);
      return position_;
    case SeekFrom::End:
      base = source_->len();
      break;
    case SeekFrom::Current:
      base = position_;
      break;
  }
  if (from != SeekFrom::Start) {
    if (delta >= 0) {
      std::uint64_t next;
      if (!bytes::add_overflows(base, static_cast<std::uint64_t>(delta), next)) {
        position_ = next;
        return position_;
      }
    } else {
      // Negating the smallest int64 directly would overflow. Adding 1 first avoids that: -5
      // becomes -4, then 4, then 5.
      const std::uint64_t back = static_cast<std::uint64_t>(-(delta + 1)) + 1;
      if (back <= base) {
        position_ = base - back;
        return position_;
      }
    }
  }
  return std::unexpected(StreamError{StreamError::Kind::InvalidInput, {}, "seek out of range"});
}

// Takes the full unsigned range, including positions too large for the signed delta of seek.
std::expected<std::uint64_t, StreamError> SourceReader::seek_to(std::uint64_t position) {
  position_ = position;
  return position_;
}

}  // namespace bfx_formats::source
