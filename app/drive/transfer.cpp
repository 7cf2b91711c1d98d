// The resumable upload of one file: the session is opened (or asked how far
// an earlier one got), then the file goes in chunks whose size follows the
// measured rate, with pauses and probes after transient failures.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <limits>

#include "app/drive/api.hpp"
#include "core/i18n.hpp"
#include "core/util/file.hpp"
#include "core/util/unicode.hpp"

namespace brimcott_framesift_lib::drive::api {

using bfx_core::CoreError;
using bfx_core::fail;
using bfx_core::Result;
using bfx_core::i18n::tr;
using bfx_core::json::Json;

namespace {

constexpr std::uint64_t kQuantum = 262'144;  // Drive takes chunks in multiples of 256 KiB
constexpr std::uint64_t kFirstChunk = 1'048'576;
constexpr std::uint64_t kLargestChunk = 16'777'216;
constexpr std::uint64_t kReportEvery = 131'072;
constexpr unsigned kMostFailures = 5;  // the sixth transient failure in a row ends the call
constexpr unsigned kMostRestarts = 2;

// The chunk sizes of one session.
struct Sizing {
  std::uint64_t size = kFirstChunk;
  std::uint64_t ceiling = kLargestChunk;
  unsigned failures = 0;
};

std::uint64_t to_quantum(std::uint64_t bytes) {
  bytes = std::clamp(bytes, kQuantum, kLargestChunk);
  return bytes / kQuantum * kQuantum;
}

// The next size after a 308: 15 seconds at the measured rate, at most double
// the last, never above the ceiling.
std::uint64_t next_size(const Sizing& s, std::uint64_t before, std::uint64_t now, double elapsed) {
  std::uint64_t next;
  if (now > before) {
    const double target = static_cast<double>(now - before) / std::max(elapsed, 0.001) * 15.0;
    const std::uint64_t aimed = target <= 0                 ? 0
                                : target >= 1.8446744073e19 ? std::numeric_limits<std::uint64_t>::max()
                                                            : static_cast<std::uint64_t>(target);
    next = std::min(s.size * 2, aimed);
  } else {
    next = s.size / 2;
  }
  return to_quantum(std::min(next, s.ceiling));
}

// Reports at least every 128 KiB of a chunk and once at its end.
class Counting {
 public:
  Counting(const std::function<void(std::uint64_t)>& report, std::uint64_t start, std::uint64_t length)
      : report_(report), start_(start), length_(length) {}
  void sent(std::uint64_t position) {
    position = std::min(position, length_);
    if (position < reported_ + kReportEvery) return;
    reported_ = position;
    report_(start_ + position);
  }
  void end() { report_(start_ + length_); }

 private:
  const std::function<void(std::uint64_t)>& report_;
  std::uint64_t start_;
  std::uint64_t length_;
  std::uint64_t reported_ = 0;
};

// Reads the chunk into the one buffer of the call, so memory stays at the
// largest chunk however the sizes go up and down.
bfx_core::Status read_chunk(int fd, const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length,
                            std::string& buffer) {
  buffer.resize(length);
  const auto read =
      bfx_core::util::read_all_at(fd, {reinterpret_cast<std::uint8_t*>(buffer.data()), buffer.size()}, offset);
  if (read.error != 0) return fail(CoreError::io_errno(path, read.error));
  if (read.got < length) return fail(CoreError::io_errno(path, EIO));  // the file ended before the size it had
  return {};
}

CoreError took_nothing() {
  return CoreError::offline(
      tr("Google Drive kept none of what was sent.", "Google Drive tidak menyimpan apa pun dari yang dikirim."));
}

CoreError took_too_little() {
  return CoreError::offline(
      tr("Google Drive kept too little of what was sent.", "Google Drive hanya menyimpan sedikit dari yang dikirim."));
}

struct Probe {
  enum class Kind { Finished, Holds, Forgotten, Lost, Other };
  Kind kind = Kind::Other;
  std::uint64_t held = 0;
  std::string file_id;
  std::optional<Reply> reply;
  std::string lost;
};

}  // namespace

bool Api::upload_origin(const std::string& address) const {
  auto mine = http::origin_of(endpoints_.upload);
  auto theirs = http::origin_of(address);
  return mine && theirs && *mine == *theirs;
}

Result<std::string> Api::upload(const Source& file, const std::string& name, const std::string& parent,
                                const std::optional<std::string>& session, const SessionSink& on_session,
                                const std::atomic<bool>& cancel, const ProgressSink& progress,
                                const std::atomic<bool>* abort) const {
  // Never through a symbolic link: what a folder listing measured is what goes.
  const std::filesystem::path path = file.shown();
  bfx_core::util::UniqueFd fd;
  if (file.root.empty()) {
    fd.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK));
    if (!fd) return fail(CoreError::io_errno(path, errno));
  } else {
    auto opened = file.root_fd >= 0 ? bfx_core::util::open_beneath(file.root_fd, file.path, O_RDONLY | O_NONBLOCK)
                                    : bfx_core::util::open_beneath(file.root, file.path, O_RDONLY | O_NONBLOCK);
    if (!opened) return fail(CoreError::io(path, opened.error()));
    fd = std::move(*opened);
  }
  struct stat st {};
  if (::fstat(fd.get(), &st) != 0) return fail(CoreError::io_errno(path, errno));
  if (!S_ISREG(st.st_mode)) return fail(CoreError::io_errno(path, S_ISDIR(st.st_mode) ? EISDIR : EINVAL));
  const std::uint64_t total = static_cast<std::uint64_t>(st.st_size);
  // The same count twice in a row is told once.
  std::optional<std::uint64_t> told;
  const std::function<void(std::uint64_t)> report = [&](std::uint64_t bytes) {
    if (told == bytes) return;
    told = bytes;
    if (progress) progress(bytes);
  };

  auto probe = [&](const std::string& address) -> Result<Probe> {
    http::Request request;
    request.method = "PUT";
    request.url = address;
    request.body = std::string();
    request.headers = {{"content-type", "application/octet-stream"},
                       {"content-range", "bytes */" + std::to_string(total)}};
    request.abort = abort;
    Outcome outcome = send(std::move(request));
    if (auto* error = std::get_if<CoreError>(&outcome)) return fail(std::move(*error));
    Probe out;
    if (auto* lost = std::get_if<Lost>(&outcome)) {
      out.kind = Probe::Kind::Lost;
      out.lost = lost->description;
      return out;
    }
    Reply& reply = std::get<Reply>(outcome);
    if (reply.status == 200 || reply.status == 201) {
      auto id = Reply::file_id(reply.body);
      if (!id) return fail(id.error());
      out.kind = Probe::Kind::Finished;
      out.file_id = std::move(*id);
    } else if (reply.status == 308) {
      out.kind = Probe::Kind::Holds;
      out.held = std::min(received(reply.headers), total);
    } else if (reply.status == 404 || reply.status == 410) {
      out.kind = Probe::Kind::Forgotten;
    }
    out.reply = std::move(reply);
    return out;
  };

  std::optional<std::string> address;
  std::uint64_t offset = 0;
  // A stored address off Drive's own origin was not written by us: it would
  // get the token, so it is never contacted and a new session opens.
  if (session && upload_origin(*session)) {
    auto asked = probe(*session);
    if (!asked) return fail(asked.error());
    switch (asked->kind) {
      case Probe::Kind::Lost:
        return fail(dropped(asked->lost));
      case Probe::Kind::Finished:
        report(total);
        return asked->file_id;
      case Probe::Kind::Holds:
        offset = asked->held;
        report(offset);
        address = *session;
        break;
      case Probe::Kind::Forgotten:
        break;
      case Probe::Kind::Other:
        return fail(asked->reply->error());
    }
  }

  unsigned restarts = 0;
  std::string buffer;
  // Room for the largest chunk at once: growing it chunk by chunk would hold
  // the old and the new buffer together at every step.
  buffer.reserve(static_cast<std::size_t>(std::min(total, kLargestChunk)));
  for (;;) {
    if (!address) {
      const Json meta = NewItem::file_table().write({{}, name, {parent}});
      const std::string open_url = endpoints_.upload + "/files?uploadType=resumable&fields=id";
      auto opened = patiently("POST", open_url, Body{"application/json; charset=UTF-8", bfx_core::json::dump(meta)},
                              std::pair<std::string, std::string>{"x-upload-content-length", std::to_string(total)});
      if (!opened) return fail(opened.error());
      if (!opened->ok()) return fail(opened->error());
      std::optional<std::string> location;
      for (const auto& [header, value] : opened->headers) {
        if (bfx_core::util::equal_ascii_case(header, "location")) {
          location = value;
          break;
        }
      }
      if (!location) return fail(CoreError::other("Google Drive gave no upload address"));
      auto resolved = http::resolve(open_url, *location);
      if (!resolved) return fail(CoreError::other(resolved.error()));
      // The chunks carry the token: an address elsewhere is refused like none.
      if (!upload_origin(*resolved)) return fail(CoreError::other("Google Drive gave no upload address"));
      address = *resolved;
      offset = 0;
      if (on_session) on_session(*address);
    }

    Sizing sizing;
    std::optional<CoreError> last_error;
    bool reopen = false;
    while (!reopen) {
      if (cancel.load() || (abort && abort->load())) return fail(CoreError::cancelled());
      // Nothing left to send (an empty file, or Drive holding every byte
      // without finishing): the request is the status probe, no chunk.
      const std::uint64_t length = std::min(total - offset, sizing.size);
      if (auto read = read_chunk(fd.get(), path, offset, length, buffer); !read) return fail(read.error());
      Counting counting(report, offset, length);
      http::Request request;
      request.method = "PUT";
      request.url = *address;  // the exchange's own limit, as every request to Drive
      request.headers = {
          {"content-type", "application/octet-stream"},
          {"content-range", length == 0 ? "bytes */" + std::to_string(total)
                                        : "bytes " + std::to_string(offset) + "-" +
                                              std::to_string(offset + length - 1) + "/" + std::to_string(total)}};
      request.body_ref = &buffer;
      request.sent = [&](std::uint64_t sent) { counting.sent(sent); };
      request.abort = abort;
      const auto began = std::chrono::steady_clock::now();
      Outcome outcome = send(std::move(request));
      if (auto* error = std::get_if<CoreError>(&outcome)) return fail(std::move(*error));
      bool transient = false;
      if (auto* lost = std::get_if<Lost>(&outcome)) {
        if (abort && abort->load()) return fail(CoreError::cancelled());
        last_error = dropped(lost->description);
        transient = true;
      } else {
        Reply& reply = std::get<Reply>(outcome);
        counting.end();
        if (reply.status == 200 || reply.status == 201) {
          report(total);
          return Reply::file_id(reply.body);
        }
        if (reply.status == 308) {
          // Drive cannot hold more than it was sent; a Range claiming more
          // would skip bytes it never got.
          const std::uint64_t now = std::min(received(reply.headers), offset + length);
          report(now);
          if (now > offset && (now - offset) * 4 >= length) {
            const double elapsed = std::chrono::duration<double>(std::chrono::steady_clock::now() - began).count();
            sizing.size = next_size(sizing, offset, now, elapsed);
            sizing.failures = 0;
            offset = now;
            continue;
          }
          // A 308 that took nothing, or less than a quarter of the chunk, is
          // a failure like a busy Drive: a Drive answering so for ever (or
          // keeping one byte more each time) would otherwise be sent chunks
          // for ever. What it did take stays taken.
          last_error = now > offset ? took_too_little() : took_nothing();
          offset = std::max(offset, now);
        } else if (reply.status == 404 || reply.status == 410) {
          if (restarts >= kMostRestarts) return fail(reply.error());
          report(0);
          ++restarts;
          address.reset();
          reopen = true;
          continue;
        } else if (reply.status < 500 && reply.status != 429) {
          return fail(reply.error());
        } else {
          last_error = reply.error();
        }
        transient = true;
      }
      if (!transient) continue;
      const std::uint64_t half = to_quantum(sizing.size / 2);
      if (sizing.failures >= kMostFailures) return fail(std::move(*last_error));
      sleeper_(retry_base_ * (1u << sizing.failures));
      auto asked = probe(*address);
      if (!asked) return fail(asked.error());
      if (asked->kind == Probe::Kind::Finished) {
        report(total);
        return asked->file_id;
      }
      if (asked->kind == Probe::Kind::Holds) offset = asked->held;
      report(offset);
      ++sizing.failures;
      sizing.ceiling = half;
      sizing.size = half;
    }
  }
}

}  // namespace brimcott_framesift_lib::drive::api
