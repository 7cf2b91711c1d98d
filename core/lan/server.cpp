#include "core/lan/server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <pthread.h>
#include <sys/epoll.h>
#include <sys/eventfd.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstdio>
#include <deque>
#include <list>
#include <mutex>
#include <optional>
#include <system_error>
#include <thread>
#include <unordered_map>
#include <vector>

#include "core/i18n.hpp"
#include "core/log.hpp"
#include "core/util/file.hpp"
#include "core/util/thread.hpp"

namespace bfx_core::lan {

namespace {

constexpr std::string_view kTarget = "bfx_core::lan";
constexpr std::chrono::milliseconds kRoundInterval{100};
constexpr std::chrono::milliseconds kFailurePause{50};
constexpr std::size_t kMinTokenRun = 16;
// Threads of the pool beyond the slots: they read heads and answer the
// requests that hold no slot (refused by the admission check, or answered
// 400/431 by the server) while every slot is busy.
constexpr std::size_t kSpareWorkers = 4;
// Ready connections a thread takes from its loop's set in one wait: one
// system call for a run of answers under load, and few enough that those
// taken and not yet begun are soon begun or given back.
constexpr int kTakenAtOnce = 8;
// How long a loop whose threads are all out of its set may begin no answer
// while its connections wait, before the threads of other loops answer them
// for it between their own: a thread put off the processor by other
// programs' threads can wait there for tens of milliseconds, and every
// connection of its loop with it.
constexpr std::chrono::microseconds kStalledAfter{1'000};
// How often a thread that found no stalled loop looks again, and how long a
// loop found stalled with none ready is left alone by every thread: each look
// reads lines every other loop's threads write at every wait (a look at each
// answer cost a busy pool one in sixty of its processor time), and each at a
// stalled loop costs a system call.
constexpr auto kLookAroundEvery = kStalledAfter / 4;

using Clock = std::chrono::steady_clock;
using error::SystemError;

SystemError last_os_error() { return SystemError::from_errno(errno); }

// A response on its way to the client: what is left of it. `send` writes as
// much as the socket takes at once and never waits; when the client's side
// is full the connection waits in the pool's set for room, holding neither a
// thread nor a slot, and the next `send` goes on where this one stopped.
// The head and a body in memory go out gathered in one write (never copied
// into one buffer); a file is copied by the kernel, a stream read a piece at
// a time, each piece sent before the next read.
class Outgoing {
 public:
  enum class Sent { Done, Blocked, Failed };

  // `corked`: the socket holds what is written until its end (see `set_pushing`).
  Outgoing(Response response, bool with_body, std::optional<std::chrono::seconds> keep_alive,
           const ServerLimits& limits, bool corked)
      : response_(std::move(response)),
        head_(response_head(response_, keep_alive)),
        limits_(limits),
        last_(!keep_alive),
        corked_(corked),
        window_start_(Clock::now()) {
    left_ = head_;
    if (!with_body) return;
    if (const auto* bytes = std::get_if<MemoryBody>(&response_.body)) {
      memory_ = *bytes;
    } else if (const auto* shared = std::get_if<SharedBody>(&response_.body)) {
      if (*shared) memory_ = **shared;
    } else if (const auto* file = std::get_if<FileBody>(&response_.body)) {
      open(file->path, 0, file->length);
    } else if (const auto* part = std::get_if<FilePartBody>(&response_.body)) {
      open(part->path, part->offset, part->length);
    } else if (const auto* opened = std::get_if<OpenFileBody>(&response_.body)) {
      file_body_ = true;
      if (opened->file && *opened->file) file_ = opened->file->get();
      position_ = opened->offset;
      body_left_ = opened->length;
    } else {
      const auto& stream = std::get<StreamBody>(response_.body);
      stream_ = &stream;
      position_ = stream.offset;
      body_left_ = stream.length;
    }
  }

  // Whether the last `send` moved any byte.
  bool progressed() const { return progressed_; }
  // The minimum pace: each `pace_bytes` must be taken by this time.
  Clock::time_point deadline() const { return window_start_ + limits_.write_timeout; }
  const SystemError& error() const { return error_; }

  Sent send(int fd) {
    progressed_ = false;
    while (!left_.empty() || !memory_.empty()) {
      if (left_.empty()) std::swap(left_, memory_);
      iovec parts[2] = {{const_cast<char*>(left_.data()), left_.size()},
                        {const_cast<char*>(memory_.data()), memory_.size()}};
      msghdr message{};
      message.msg_iov = parts;
      message.msg_iovlen = memory_.empty() ? 1 : 2;
      // A body from a file or a stream follows the head in the same segments,
      // and the last bytes before a close go out with the connection's end.
      const int more = last_ || ((file_body_ || stream_) && body_left_ > 0) ? MSG_MORE : 0;
      const ssize_t sent = ::sendmsg(fd, &message, more | MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Sent::Blocked;
        return failed(last_os_error());
      }
      if (sent == 0) return failed(SystemError::custom("failed to write whole buffer"));
      took(sent);
      const auto taken = static_cast<std::size_t>(sent);
      if (taken < left_.size()) {
        left_.remove_prefix(taken);
      } else {
        memory_.remove_prefix(taken - left_.size());
        left_ = {};
      }
    }
    if (file_body_) return send_file(fd);
    if (stream_) return send_stream(fd);
    return Sent::Done;
  }

 private:
  void open(const std::filesystem::path& path, std::uint64_t offset, std::uint64_t length) {
    file_body_ = true;
    owned_.reset(::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    if (!owned_) open_error_ = last_os_error();
    file_ = owned_.get();
    position_ = offset;
    body_left_ = length;
  }
  Sent failed(SystemError error) {
    error_ = std::move(error);
    return Sent::Failed;
  }
  void took(ssize_t bytes) {
    progressed_ = true;
    in_window_ += static_cast<std::uint64_t>(bytes);
    if (in_window_ >= limits_.pace_bytes) {
      window_start_ = Clock::now();
      in_window_ = 0;
    }
  }
  Sent send_file(int fd) {
    if (file_ < 0) return failed(open_error_ ? *open_error_ : SystemError::custom("no file to send"));
    if (!corked_ && body_left_ > kCorkedFileBytes) {
      // Before a close never uncorked: the close, or the half-close before a
      // drain, sends what is left. On a connection that stays open, uncorked
      // once the file is whole, which sends its last piece at once.
      const int on = 1;
      (void)::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &on, sizeof on);
      corked_ = true;
      uncork_at_end_ = !last_;
    }
    while (body_left_ > 0) {
      auto position = static_cast<off_t>(position_);
      const auto chunk = static_cast<std::size_t>(std::min<std::uint64_t>(body_left_, 1u << 30));
      const ssize_t sent = ::sendfile(fd, file_, &position, chunk);
      if (sent < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Sent::Blocked;
        return failed(last_os_error());
      }
      if (sent == 0) return failed(SystemError::custom("the file got shorter"));
      took(sent);
      position_ += static_cast<std::uint64_t>(sent);
      body_left_ -= static_cast<std::uint64_t>(sent);
    }
    if (std::exchange(uncork_at_end_, false)) {
      const int off = 0;
      (void)::setsockopt(fd, IPPROTO_TCP, TCP_CORK, &off, sizeof off);
    }
    return Sent::Done;
  }
  Sent send_stream(int fd) {
    while (body_left_ > 0 || !piece_left_.empty()) {
      if (piece_left_.empty()) {
        if (piece_.empty()) piece_.resize(static_cast<std::size_t>(std::min<std::uint64_t>(body_left_, kStreamPiece)));
        const auto want = static_cast<std::size_t>(std::min<std::uint64_t>(body_left_, piece_.size()));
        auto got = stream_->read(position_, std::span<std::uint8_t>(piece_.data(), want));
        if (!got) return failed(got.error());
        if (*got == 0) return failed(SystemError::custom("the source got shorter"));
        const auto n = std::min(*got, want);
        piece_left_ = std::string_view(reinterpret_cast<const char*>(piece_.data()), n);
        position_ += n;
        body_left_ -= n;
      }
      const ssize_t sent = ::send(fd, piece_left_.data(), piece_left_.size(),
                                  (last_ || body_left_ > 0 ? MSG_MORE : 0) | MSG_NOSIGNAL | MSG_DONTWAIT);
      if (sent < 0) {
        if (errno == EINTR) continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) return Sent::Blocked;
        return failed(last_os_error());
      }
      if (sent == 0) return failed(SystemError::custom("failed to write whole buffer"));
      took(sent);
      piece_left_.remove_prefix(static_cast<std::size_t>(sent));
    }
    return Sent::Done;
  }

  Response response_;  // holds the body's bytes and files while they are sent
  std::string head_;
  const ServerLimits& limits_;
  // A large file goes out corked: measured on a 479 KB picture with 4
  // clients, each on a connection of its own, it was answered 7-16 % more
  // often a second than sent uncorked; on kept connections, corked for the
  // file and uncorked after it, 5.5 % more often with 64 clients and 3 %
  // with 4 (the kernel builds whole segments, and fewer of them, than when
  // each piece of the file is pushed as it is taken). Those clients had
  // processors of their own, as a phone has; 64 kept clients on the
  // server's own processors were answered about 3 % less often with the
  // cork, which is kept for the phones. A smaller file is not corked on a
  // kept connection: the two extra calls cost more than they gained.
  static constexpr std::uint64_t kCorkedFileBytes = std::uint64_t{64} << 10;
  // The connection closes after this response.
  const bool last_;
  bool corked_;
  bool uncork_at_end_ = false;  // corked for this file on a connection that stays open
  std::string_view left_;       // of the head (then of the memory body, swapped in)
  std::string_view memory_;     // of a body in memory
  bool file_body_ = false;
  util::UniqueFd owned_;  // a file opened by its path
  std::optional<SystemError> open_error_;
  int file_ = -1;
  const StreamBody* stream_ = nullptr;
  std::vector<std::uint8_t> piece_;
  std::string_view piece_left_;
  std::uint64_t position_ = 0;
  std::uint64_t body_left_ = 0;
  Clock::time_point window_start_;
  std::uint64_t in_window_ = 0;
  bool progressed_ = false;
  SystemError error_;
};

// The slot time each address used lately, halving every `kSlotTimeHalfLife`:
// a freed slot goes to the waiting request whose address used the least, so
// an address that keeps its slots busy (pipelined requests answered one
// after another, slow site work) yields to one that asks now and then,
// however many requests each sends.
constexpr std::chrono::milliseconds kSlotTimeHalfLife{1'000};
constexpr std::chrono::milliseconds kSlotTimePruneInterval{1'000};
class SlotTime {
 public:
  double of(std::uint32_t address, Clock::time_point now) const {
    const auto it = used_.find(address);
    return it == used_.end() ? 0.0 : decayed(it->second, now);
  }
  void add(std::uint32_t address, Clock::duration held, Clock::time_point now) {
    Used& used = used_[address];
    used.seconds = decayed(used, now) + std::chrono::duration<double>(held).count();
    used.at = now;
  }
  void swap(SlotTime& other) noexcept { used_.swap(other.used_); }
  // Takes in what another counted, which is left empty.
  void take_from(SlotTime& other, Clock::time_point now) {
    for (const auto& [address, used] : other.used_) {
      Used& mine = used_[address];
      mine.seconds = decayed(mine, now) + decayed(used, now);
      mine.at = now;
    }
    other.used_.clear();
  }
  // Forgets the addresses whose use has faded to nothing.
  void prune(Clock::time_point now) {
    std::erase_if(used_, [&](const auto& entry) { return decayed(entry.second, now) < 1e-6; });
  }

 private:
  struct Used {
    double seconds = 0;
    Clock::time_point at;
  };
  static double decayed(const Used& used, Clock::time_point now) {
    const double halvings = std::chrono::duration<double>(now - used.at) / kSlotTimeHalfLife;
    return used.seconds * std::exp2(-halvings);
  }
  std::unordered_map<std::uint32_t, Used> used_;
};

struct Connection;

// One epoll set and the threads of the pool that wait on it. Each loop's
// set holds the listener (woken one set at a time), and a connection stays
// in the set of the loop that accepted it for good, its home: the threads of
// one loop wait on their own set, so a busy pool's threads do not queue on
// one set's locks in the kernel, and a connection is mostly read, answered
// and read again by one thread. A loop has one thread; one more starts on it
// only while it is held with requests ready, no loop is idle to take them,
// and its threads wait off the processors (see `HeldPool`).
struct Loop {
  util::UniqueFd set;
  std::atomic<std::size_t> idle{0};        // threads waiting in the set
  std::size_t threads = 0;                 // guarded by Shared::mutex
  std::vector<pid_t> thread_ids;           // guarded by Shared::mutex: of those running
  std::atomic<std::uint64_t> taken{0};     // connections its threads took so far
  std::atomic<std::uint64_t> answered{0};  // requests its threads began to answer so far
  std::atomic<std::size_t> homed{0};       // open connections whose home it is
  std::atomic<std::size_t> locking{0};     // its threads waiting for the pool's mutex (see `SpinningMutex`)
  // The slot time its threads gave back, counted here rather than under the
  // pool's mutex, and taken into `Shared::slot_time` whenever that is read.
  std::mutex used_mutex;
  SlotTime used;  // guarded by used_mutex
  // The event thread's own, for its watch over held loops: `taken` and
  // `answered` at the last interval's end, and the threads started on it since.
  std::uint64_t seen = 0;
  std::uint64_t answers_seen = 0;
  std::uint64_t started = 0;

  // Connections a thread of the loop took from the set together with the
  // one it serves, each ready as it was in the set: the loop's threads, and
  // the watch over held loops, take them from here before the set, so one
  // taken behind a slow answer still moves to an idle loop.
  std::mutex taken_mutex;
  std::vector<Connection*> taken_ready;  // guarded by taken_mutex
  std::atomic<std::size_t> taken_waiting{0};
  // When a thread of the loop last began to serve a connection (Clock's
  // ticks), how many of its threads are in a wait on its set, and when a
  // thread of another loop last looked there for one to take over and found none.
  std::atomic<Clock::rep> began_at{0};
  std::atomic<std::size_t> in_set{0};
  std::atomic<Clock::rep> looked_over_at{0};

  // Whether a connection in the set, or taken from it, has bytes no thread has begun.
  bool ready() const {
    if (taken_waiting.load(std::memory_order_relaxed) > 0) return true;
    pollfd event{set.get(), POLLIN, 0};
    return ::poll(&event, 1, 0) > 0;
  }
  // The one taken first of those waiting, if any. Always under the lock; a
  // thread of the loop looks after it counts itself idle (see
  // `keep_waiting`), one of another loop only when it takes over (see
  // `Shared::take_over`), which leaves nothing that a waiting thread would miss.
  Connection* take_waiting() {
    std::lock_guard lock(taken_mutex);
    if (taken_ready.empty()) return nullptr;
    Connection* first = taken_ready.front();
    taken_ready.erase(taken_ready.begin());
    taken_waiting.store(taken_ready.size(), std::memory_order_relaxed);
    return first;
  }
  // Keeps the connections for this thread to serve one after another, while
  // it is the loop's only thread in the set; false (none kept) when another
  // waits there, which they would then not wake. Checked under the lock that
  // a thread takes to look here before it waits, so a thread that comes to
  // wait meanwhile either is counted or sees what was kept.
  bool keep_waiting(Connection* const* connections, std::size_t count) {
    std::lock_guard lock(taken_mutex);
    if (idle.load() > 1) return false;
    taken_ready.insert(taken_ready.end(), connections, connections + count);
    taken_waiting.store(taken_ready.size(), std::memory_order_relaxed);
    return true;
  }
  // All those waiting, for the watch to give to idle loops.
  std::vector<Connection*> take_all_waiting() {
    std::vector<Connection*> all;
    if (taken_waiting.load(std::memory_order_relaxed) == 0) return all;
    std::lock_guard lock(taken_mutex);
    all.swap(taken_ready);
    taken_waiting.store(0, std::memory_order_relaxed);
    return all;
  }
};

// Whether the thread is on a processor or waiting for one, as against
// asleep in a wait (a lock, a disk, a timer): "R" in its stat.
bool runnable(pid_t thread) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/self/task/%d/stat", static_cast<int>(thread));
  const util::UniqueFd stat(::open(path, O_RDONLY | O_CLOEXEC));
  if (!stat) return false;
  char text[512];
  const ssize_t got = ::read(stat.get(), text, sizeof text);
  if (got <= 0) return false;
  // The name, in brackets, may hold anything; the state follows its last ")".
  const std::string_view line(text, static_cast<std::size_t>(got));
  const auto name_end = line.rfind(')');
  return name_end != std::string_view::npos && name_end + 2 < line.size() && line[name_end + 2] == 'R';
}

// The loop of the pool thread running here; none on other threads.
thread_local Loop* serving_loop = nullptr;

// One connection. Its socket leaves the server's list under the server's
// mutex before it is closed, so that a stop never shuts down a number the
// system already gave to another file.
//
// While it waits for bytes the connection is armed in its loop's epoll set,
// once: the thread that gets its event owns it until it arms it again (or
// closes it), so the fields without a guard are only ever used by one
// thread. Others end a connection they do not own by shutting its socket
// down and marking it doomed; its owner then closes it.
struct Connection {
  int fd = -1;                // guarded by Shared::mutex
  std::uint32_t address = 0;  // the client's IPv4 address
  // Its loop: set before it is first armed, and changed only by the event
  // thread while it has taken the connection from a held loop's set (under
  // Shared::mutex, as `homed` is counted).
  Loop* home = nullptr;
  bool holds_slot = false;  // guarded by Shared::mutex

  // Sending: a response waits for the client to take more of it (armed
  // for room to write, never read meanwhile).
  enum class Phase { Waiting, Answering, Sending, Draining };
  // Written by its owner under Shared::mutex; the owner reads it without.
  Phase phase = Phase::Waiting;
  bool counted_waiting = false;  // guarded by Shared::mutex: one of Shared::waiting
  bool counted_slow = false;     // guarded by Shared::mutex: one of Shared::slow_readers
  Clock::time_point slot_since;  // guarded by Shared::mutex: when it took its slot
  // Guarded by Shared::mutex: when its client last took bytes of a response it waits on.
  Clock::time_point progress_at;
  // Whether the epoll set holds it yet. Stored (with release) by each owner
  // as it hands the connection to the set and loaded (with acquire) by the
  // thread that takes it out, so the next owner sees all the last one wrote.
  std::atomic<bool> armed{false};
  // Set under Shared::mutex: to be closed without a response. The owner
  // looks at it without the mutex; a connection doomed just after that look
  // has its socket shut already, so its next read ends it.
  std::atomic<bool> doomed{false};
  Clock::time_point waiting_since;  // guarded by Shared::mutex: when the wait for this head began
  Clock::time_point head_deadline;  // guarded by Shared::mutex: the head must be whole by then
  Clock::time_point read_deadline;  // guarded by Shared::mutex: the next bytes (the drain's end, the pace) by then
  std::list<std::shared_ptr<Connection>>::iterator listed;  // in Shared::connections, while open

  std::string buffer;        // bytes received and not yet used
  std::size_t searched = 0;  // the buffer holds no blank line before this
  std::size_t drained = 0;
  // The response being sent, and what follows it: whether the connection
  // stays open, and where the answered head ends in the buffer.
  std::unique_ptr<Outgoing> outgoing;
  bool keep_alive = false;
  std::size_t head_end = 0;
  // How its socket pushes what is written, set with its first response.
  bool pushing_set = false;
  bool corked = false;
};

// A connection that closes after its first response is corked, never to be
// uncorked: its response and its end go out in the fewest segments, the end
// riding on the last bytes (the close, or the half-close before a drain,
// sends them). Against the response sent at once with the end after it,
// that is one segment less for each side to make and take; measured with
// 64 clients, each request on a connection of its own and the clients on
// the server's processors, 2.8 % more thumbnails and 2.5 % more pages a
// second, for the same one call that set the socket before. With the
// clients on processors of their own it gave 2.0 % more thumbnails and
// 2.8 % fewer pages: on the loopback the client's answer to the end is
// taken within the server's close. A connection kept open answers at once
// instead (no Nagle wait for a response's last piece); the writes of one
// response say that they belong together with MSG_MORE.
void set_pushing(Connection& c) {
  if (c.pushing_set) return;
  c.pushing_set = true;
  c.corked = !c.keep_alive;
  const int on = 1;
  (void)::setsockopt(c.fd, IPPROTO_TCP, c.corked ? TCP_CORK : TCP_NODELAY, &on, sizeof on);
}

// A request with its whole head, or the answer the server makes itself to a
// head it cannot read.
struct Job {
  std::shared_ptr<Connection> connection;
  std::optional<Request> request;
  std::optional<Response> refusal;
  std::size_t head_end = 0;
  bool keep_alive = false;
  bool needs_slot = false;
  Clock::time_point slot_deadline;  // while it waits for a slot
};

// Whether the client asked to keep the connection and the request leaves it
// fit for another: a "keep-alive" in its Connection header (HTTP/1.1 or 1.0),
// no "close", and no body, which the server never reads.
bool keep_alive_asked(const Request& request) {
  bool asked = false;
  for (const auto& [name, value] : request.headers) {
    if (name == "content-length") {
      if (value != "0") return false;
    } else if (name == "transfer-encoding") {
      return false;
    } else if (name == "connection") {
      std::string_view rest = value;
      while (!rest.empty()) {
        const auto comma = rest.find(',');
        std::string_view token = rest.substr(0, comma);
        rest = comma == std::string_view::npos ? std::string_view{} : rest.substr(comma + 1);
        while (!token.empty() && (token.front() == ' ' || token.front() == '\t')) token.remove_prefix(1);
        while (!token.empty() && (token.back() == ' ' || token.back() == '\t')) token.remove_suffix(1);
        auto is = [&](std::string_view word) {
          return token.size() == word.size() &&
                 std::equal(token.begin(), token.end(), word.begin(), [](char a, char b) {
                   return static_cast<char>(std::tolower(static_cast<unsigned char>(a))) == b;
                 });
        };
        if (is("close")) return false;
        if (is("keep-alive")) asked = true;
      }
    }
  }
  return asked;
}

bool head_ready(Connection& c);
// Whether the client has sent nothing that was not read yet (its end of the
// connection counts as nothing).
bool nothing_more_sent(int fd) {
  char byte = 0;
  ssize_t got = 0;
  do {
    got = ::recv(fd, &byte, 1, MSG_PEEK | MSG_DONTWAIT);
  } while (got < 0 && errno == EINTR);
  return got == 0 || (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK));
}
Job job_of(const std::shared_ptr<Connection>& connection, const ServerLimits& limits);

// Counts per client address, only of addresses with a count. Never more
// entries than slots (or slow readers), so a flat list searched in turn
// beats a tree that allocated a node for every request of a lone client.
class AddressCounts {
 public:
  std::size_t of(std::uint32_t address) const {
    const auto it = find(address);
    return it == counts_.end() ? 0 : it->second;
  }
  void add(std::uint32_t address) {
    if (auto it = find(address); it != counts_.end()) {
      ++it->second;
    } else {
      counts_.emplace_back(address, 1);
    }
  }
  void remove(std::uint32_t address) {
    if (auto it = find(address); it != counts_.end() && --it->second == 0) {
      *it = counts_.back();
      counts_.pop_back();
    }
  }

 private:
  using Counts = std::vector<std::pair<std::uint32_t, std::size_t>>;
  Counts::const_iterator find(std::uint32_t address) const {
    return std::find_if(counts_.begin(), counts_.end(), [&](const auto& held) { return held.first == address; });
  }
  Counts::iterator find(std::uint32_t address) {
    return std::find_if(counts_.begin(), counts_.end(), [&](const auto& held) { return held.first == address; });
  }
  Counts counts_;
};

// The pool's mutex: it spins a little before it sleeps. A pool thread that
// finds it taken counts itself in its loop until it has it, so that the
// watch over held loops does not take a loop whose threads wait here for
// one the site holds: when the thread holding it is put off the processor
// (the clients on the same processors), every loop's threads wait on it
// asleep, and a thread more would only wait with them. Before this count,
// 64 clients on the server's four processors, each request on a connection
// of its own, grew the pool from four threads to twelve within half a
// minute (every growth found the loop's threads waiting here), and the
// 1600 px picture's p99 rose from 17 to 34 ms with it, nginx's staying at
// 16-18 ms.
class SpinningMutex {
 public:
  SpinningMutex() {
    pthread_mutexattr_t attributes;
    pthread_mutexattr_init(&attributes);
    pthread_mutexattr_settype(&attributes, PTHREAD_MUTEX_ADAPTIVE_NP);
    pthread_mutex_init(&mutex_, &attributes);
    pthread_mutexattr_destroy(&attributes);
  }
  SpinningMutex(const SpinningMutex&) = delete;
  SpinningMutex& operator=(const SpinningMutex&) = delete;
  ~SpinningMutex() { pthread_mutex_destroy(&mutex_); }
  void lock() {
    if (pthread_mutex_trylock(&mutex_) == 0) return;
    Loop* const mine = serving_loop;
    if (mine) mine->locking.fetch_add(1, std::memory_order_relaxed);
    pthread_mutex_lock(&mutex_);
    if (mine) mine->locking.fetch_sub(1, std::memory_order_relaxed);
  }
  void unlock() { pthread_mutex_unlock(&mutex_); }

 private:
  pthread_mutex_t mutex_;
};

// What the event thread and the pool share.
struct Shared {
  std::shared_ptr<Handler> handler;
  std::string name;
  ServerLimits limits;
  std::atomic<std::size_t> live{0};
  std::vector<std::unique_ptr<Loop>> loops;  // made at the start, never changed
  // Non-blocking, in every loop's set for good, level-triggered, and woken
  // in one waiting set at a time (EPOLLEXCLUSIVE): a thread that takes it
  // accepts one connection and serves it itself, so a request made on a
  // connection of its own is accepted, read and answered on one thread
  // without a hand-off. While more connections wait, the next one wakes
  // another idle loop at once, so a burst is accepted by as many threads as
  // are idle, not one after another.
  util::UniqueFd listener;

  SpinningMutex mutex;
  std::list<std::shared_ptr<Connection>> connections;  // guarded by mutex: every open one
  AddressCounts per_address;                           // guarded by mutex: slots held
  // Its own mutex, taken after `mutex` when both are: with clients from
  // thousands of addresses, taking the loops' counts in and forgetting the
  // faded ones is the event thread's longest work, and under the pool's
  // mutex it held every loop's threads: 64 clients without keep-alive from
  // 16,000 addresses, on the server's processors, made each round hold it
  // 0.6-0.9 ms (up to 6 ms), against 30 us for 4 clients from 1,000.
  std::mutex slot_time_mutex;
  SlotTime slot_time;           // guarded by slot_time_mutex
  Clock::time_point pruned_at;  // the event thread's own: when `slot_time` forgot the faded ones
  // Guarded by mutex: connections whose response waits for the client to
  // take more of it, in all and per address.
  std::size_t slow_readers = 0;
  AddressCounts slow_per_address;
  std::size_t slots = 0;     // guarded by mutex
  std::size_t waiting = 0;   // guarded by mutex: connections waiting for a head
  bool stopping = false;     // guarded by mutex
  std::deque<Job> for_slot;  // guarded by mutex: whole heads waiting for a slot, oldest first
  // Its size, written under the mutex: a thread that has just given a slot
  // back sees there whether a request waits for it without taking the mutex again.
  std::atomic<std::size_t> queued{0};
  std::vector<std::thread> workers;  // guarded by mutex
  std::vector<std::thread> retired;  // guarded by mutex: threads of the pool that ended, to be joined
  std::atomic<bool> ending{false};   // `stopping`, for the pool's threads to look at without the mutex
  // Whether the event thread looks for held threads: from the moment a
  // loop's last idle thread took a connection until every loop has been
  // idle a while. `wake` tells the event thread when it turns on.
  std::atomic<bool> watching{false};
  util::UniqueFd wake;
  // In every loop's set for good, without a connection: written once at the
  // stop, it wakes every thread of the pool, which otherwise sleeps until a
  // connection is ready or its idle time is over.
  util::UniqueFd stop_pool;

  // Takes a slot for the request, unless every slot or its address's share is taken.
  // `now` is read before the mutex is taken, to keep the hold short.
  bool take_slot_locked(Connection& connection, Clock::time_point now) {
    if (slots >= limits.max_connections) return false;
    if (per_address.of(connection.address) >= limits.max_per_address) return false;
    connection.holds_slot = true;
    connection.slot_since = now;
    ++slots;
    per_address.add(connection.address);
    return true;
  }
  // The slot is free once the response is written or waits for its client:
  // only the short, bounded close, the wait for the next request or for the
  // client to read remains, none of which holds one. A client that makes its
  // requests one after another is never refused because the previous
  // connection's close has not quite finished.
  void give_slot_back_locked(Connection& connection, Clock::time_point now) {
    if (const auto held = release_slot_locked(connection, now)) {
      std::lock_guard lock(slot_time_mutex);
      slot_time.add(connection.address, *held, now);
    }
  }
  // The same, for the pool's answers: the time held is counted by the
  // caller's loop once the mutex is let go (`count_slot_time`), which keeps
  // the hold that every answer takes twice short.
  std::optional<Clock::duration> release_slot_locked(Connection& connection, Clock::time_point now) {
    if (!std::exchange(connection.holds_slot, false)) return std::nullopt;
    --slots;
    per_address.remove(connection.address);
    return now - connection.slot_since;
  }
  // Counts slot time given back by `release_slot_locked`, without the pool's
  // mutex: in the calling thread's loop, or (off the pool) under the mutex.
  void count_slot_time(std::uint32_t address, std::optional<Clock::duration> held, Clock::time_point now) {
    if (!held) return;
    if (Loop* mine = serving_loop) {
      std::lock_guard lock(mine->used_mutex);
      mine->used.add(address, *held, now);
    } else {
      std::lock_guard lock(slot_time_mutex);
      slot_time.add(address, *held, now);
    }
  }
  // Takes every loop's counted slot time in, before `slot_time` is read;
  // under slot_time_mutex. Each loop's counts are swapped out under its own
  // lock and taken in after, so its threads never wait for the merge.
  void gather_slot_time_locked(Clock::time_point now) {
    for (const auto& loop : loops) {
      SlotTime counted;
      {
        std::lock_guard lock(loop->used_mutex);
        counted.swap(loop->used);
      }
      slot_time.take_from(counted, now);
    }
  }

  // The response waits for its client: the connection is one of the slow
  // readers, at most `max_slow_per_address` of its address and
  // `max_slow_readers` in all; past either, the one whose client took
  // nothing for the longest is closed, so clients that read on are never
  // pushed out by ones that do not.
  void start_slow_locked(Connection& connection, bool progressed, Clock::time_point now) {
    if (progressed || !connection.counted_slow) connection.progress_at = now;
    if (connection.counted_slow) return;
    connection.counted_slow = true;
    ++slow_readers;
    slow_per_address.add(connection.address);
    auto stalled_longest = [&](bool same_address) {
      Connection* oldest = nullptr;
      for (const auto& other : connections) {
        if (!other->counted_slow || (same_address && other->address != connection.address)) continue;
        if (!oldest || other->progress_at < oldest->progress_at) oldest = other.get();
      }
      return oldest;
    };
    if (slow_per_address.of(connection.address) > std::max<std::size_t>(limits.max_slow_per_address, 1)) {
      if (Connection* oldest = stalled_longest(true)) doom_locked(*oldest);
    }
    if (slow_readers > std::max<std::size_t>(limits.max_slow_readers, 1)) {
      if (Connection* oldest = stalled_longest(false)) doom_locked(*oldest);
    }
  }
  void stop_slow_locked(Connection& connection) {
    if (!std::exchange(connection.counted_slow, false)) return;
    --slow_readers;
    slow_per_address.remove(connection.address);
  }

  void start_waiting_locked(Connection& connection, Clock::time_point now, std::chrono::milliseconds first_bytes) {
    connection.phase = Connection::Phase::Waiting;
    connection.waiting_since = now;
    connection.head_deadline = now + limits.head_deadline;
    connection.read_deadline = now + first_bytes;
    make_room_locked();
    connection.counted_waiting = true;
    ++waiting;
  }
  void stop_waiting_locked(Connection& connection) {
    if (!std::exchange(connection.counted_waiting, false)) return;
    --waiting;
  }
  // Ends a connection this thread does not own: its owner, woken by the
  // shut socket, closes it without a response.
  void doom_locked(Connection& connection) {
    if (connection.doomed || connection.fd < 0) return;
    connection.doomed = true;
    stop_waiting_locked(connection);
    stop_slow_locked(connection);
    ::shutdown(connection.fd, SHUT_RDWR);
  }
  // Makes room for one more waiting connection by ending the oldest one
  // still waiting for its head: a client that sends its request at once is
  // then never kept out by connections that send nothing.
  void make_room_locked() {
    if (waiting < std::max<std::size_t>(limits.max_arriving, 1)) return;
    Connection* oldest = nullptr;
    for (const auto& connection : connections) {
      if (!connection->counted_waiting) continue;
      if (!oldest || connection->waiting_since < oldest->waiting_since) oldest = connection.get();
    }
    if (oldest) doom_locked(*oldest);
  }

  // Takes the connection out of the list and gives its number to the
  // caller to close (-1 when it was closed already): once out of the list,
  // no stop can shut that number down any more, so it may be closed without
  // the mutex.
  int detach_locked(Connection& connection, std::list<std::shared_ptr<Connection>>& out) {
    give_slot_back_locked(connection, Clock::now());
    stop_waiting_locked(connection);
    stop_slow_locked(connection);
    if (connection.fd < 0) return -1;
    live.fetch_sub(1, std::memory_order_acq_rel);
    if (connection.home) connection.home->homed.fetch_sub(1, std::memory_order_relaxed);
    out.splice(out.end(), connections, connection.listed);
    return std::exchange(connection.fd, -1);
  }
  void close_locked(Connection& connection) {
    std::list<std::shared_ptr<Connection>> out;
    if (const int fd = detach_locked(connection, out); fd >= 0) ::close(fd);
  }
  // The same without the mutex held: closing a socket sends its end to the
  // client, which on this machine's loopback runs the client's side of it
  // too, far too long to keep every other thread waiting.
  void close(Connection& connection) {
    std::list<std::shared_ptr<Connection>> out;  // freed after the mutex, too
    int fd = -1;
    {
      std::lock_guard lock(mutex);
      fd = detach_locked(connection, out);
    }
    if (fd >= 0) ::close(fd);
  }

  // Waits for the connection's next bytes in its loop's set, once; the
  // caller owns it and gives it up by this, so it touches it no more. Called
  // without the mutex: nobody else closes a connection while it is owned (a
  // stop or an end of its time only shuts its socket), so the number stays
  // this connection's, and the other threads never wait on the system call.
  void arm(Connection& connection, std::uint32_t events = EPOLLIN) {
    epoll_event event{};
    event.events = events | EPOLLONESHOT;
    event.data.ptr = &connection;
    const int how = connection.armed.load(std::memory_order_relaxed) ? EPOLL_CTL_MOD : EPOLL_CTL_ADD;
    connection.armed.store(true, std::memory_order_release);
    const int set = connection.home->set.get();
    if (::epoll_ctl(set, how, connection.fd, &event) != 0 &&
        (how != EPOLL_CTL_MOD || ::epoll_ctl(set, EPOLL_CTL_ADD, connection.fd, &event) != 0)) {
      close(connection);
    }
  }

  // A connection taken from a set and not begun goes back to its home loop's
  // set, armed for what it waited for: still ready, it wakes a thread there.
  void give_back(Connection& connection) {
    arm(connection, connection.phase == Connection::Phase::Sending ? EPOLLOUT : EPOLLIN);
  }

  // A request whose head found every slot (or its address's share) taken
  // waits a little for one: a burst of requests is answered in turn rather
  // than cut off, while the slots still bound what is answered at once.
  void wait_for_slot_locked(Job job) {
    if (for_slot.size() >= std::max<std::size_t>(limits.max_arriving, 1)) {
      close_locked(*for_slot.front().connection);
      for_slot.pop_front();
    }
    job.slot_deadline = std::min(Clock::now() + limits.slot_wait, job.connection->head_deadline);
    for_slot.push_back(std::move(job));
    queued.store(for_slot.size(), std::memory_order_relaxed);
  }
  // The waiting request that a freed slot goes to: of those whose address
  // has its share free, the one whose address used the least slot time
  // lately, the oldest of them when several used as little.
  std::optional<Job> next_for_slot_locked() {
    if (stopping || slots >= limits.max_connections || for_slot.empty()) return std::nullopt;
    const auto now = Clock::now();
    std::lock_guard slot_time_lock(slot_time_mutex);
    gather_slot_time_locked(now);
    auto best = for_slot.end();
    double best_used = 0;
    for (auto it = for_slot.begin(); it != for_slot.end(); ++it) {
      const std::uint32_t address = it->connection->address;
      if (per_address.of(address) >= limits.max_per_address) continue;
      const double used = slot_time.of(address, now);
      if (best == for_slot.end() || used < best_used) {
        best = it;
        best_used = used;
      }
    }
    if (best == for_slot.end() || !take_slot_locked(*best->connection, now)) return std::nullopt;
    Job job = std::move(*best);
    for_slot.erase(best);
    queued.store(for_slot.size(), std::memory_order_relaxed);
    return job;
  }

  // Starts a thread on the loop: its first, or one more only when `held`
  // (requests wait in its set while every thread of it is held), and never
  // beyond the slots and the spares. True when it started one.
  bool grow_locked(Loop& loop, bool held) {
    if (stopping || workers.size() >= limits.max_connections + kSpareWorkers) return false;
    if (!held && loop.threads > 0) return false;
    // Counted before it runs, so that one busy moment starts one thread.
    ++loop.idle;
    try {
      workers.emplace_back([this, &loop] { work_loop(loop); });
    } catch (...) {
      --loop.idle;  // the threads already running go on serving
      return false;
    }
    ++loop.threads;
    return true;
  }
  // The idle loop with the fewest connections, if any.
  Loop* idle_loop() const {
    Loop* best = nullptr;
    for (const auto& loop : loops) {
      if (loop->idle.load() == 0) continue;
      if (!best || loop->homed.load(std::memory_order_relaxed) < best->homed.load(std::memory_order_relaxed)) {
        best = loop.get();
      }
    }
    return best;
  }
  // Takes the connections ready in a held loop's set and gives them to idle
  // loops for good, each armed there for what it waited for; false when no
  // loop is idle. Taken from the set, a connection is this thread's as it
  // would be a thread of its loop's.
  bool move_ready(Loop& from) {
    if (!idle_loop()) return false;
    std::vector<Connection*> moving = from.take_all_waiting();
    epoll_event events[16];
    const int ready = ::epoll_wait(from.set.get(), events, std::size(events), 0);
    for (int i = 0; i < ready; ++i) {
      if (Connection* connection = armed_connection(events[i])) moving.push_back(connection);
    }
    for (Connection* connection : moving) {
      Loop* to = idle_loop();
      if (!to) to = &from;
      (void)::epoll_ctl(from.set.get(), EPOLL_CTL_DEL, connection->fd, nullptr);
      {
        std::lock_guard lock(mutex);
        from.homed.fetch_sub(1, std::memory_order_relaxed);
        to->homed.fetch_add(1, std::memory_order_relaxed);
        connection->home = to;
      }
      connection->armed.store(false, std::memory_order_relaxed);
      give_back(*connection);
    }
    return true;
  }
  // The connection an event taken from a loop's set is for, by a thread not
  // of that loop (the watch moving it, one taking it over); none for the
  // listener and the stop, which stay in every set for its own threads.
  Connection* armed_connection(const epoll_event& event) const {
    if (event.data.ptr == nullptr || event.data.ptr == &listener) return nullptr;
    auto* connection = static_cast<Connection*>(event.data.ptr);
    // Every connection in a set was armed first; this load is what makes its last owner's writes seen here.
    return connection->armed.load(std::memory_order_acquire) ? connection : nullptr;
  }
  // A ready connection of a stalled loop: none of its threads waits in its
  // set, and none began an answer for `kStalledAfter`. This thread serves
  // it, and it stays that loop's, armed there again after. Taken from that
  // loop's waiting ones or its set, it is this thread's as it would be one
  // of that loop's. A loop stalled with none ready (a long call of the
  // site's) is looked at again only after a while, not at every answer.
  Connection* take_over(const Loop& mine, Clock::rep now) {
    for (const auto& other : loops) {
      Loop& loop = *other;
      if (&loop == &mine || loop.in_set.load(std::memory_order_relaxed) > 0) continue;
      if (Clock::duration(now - loop.began_at.load(std::memory_order_relaxed)) < kStalledAfter ||
          Clock::duration(now - loop.looked_over_at.load(std::memory_order_relaxed)) < kLookAroundEvery) {
        continue;
      }
      if (Connection* waiting = loop.take_waiting()) return waiting;
      epoll_event events[4];
      const int ready = ::epoll_wait(loop.set.get(), events, std::size(events), 0);
      Connection* taken = nullptr;
      for (int i = 0; i < ready; ++i) {
        Connection* connection = armed_connection(events[i]);
        if (!connection) continue;
        if (taken) {
          give_back(*connection);
        } else {
          taken = connection;
        }
      }
      if (taken) return taken;
      loop.looked_over_at.store(now, std::memory_order_relaxed);
    }
    return nullptr;
  }
  // Whether a thread of the loop is working on a processor (or waiting for
  // one): a thread more would only share the processors every loop is busy on.
  bool on_processor(const Loop& loop) {
    std::vector<pid_t> threads;
    {
      std::lock_guard lock(mutex);
      threads = loop.thread_ids;
    }
    return std::any_of(threads.begin(), threads.end(), runnable);
  }
  // A loop's last idle thread has just taken a connection.
  void every_thread_busy() {
    // Looked at first, so that a busy pool does not write the shared flag on every request.
    if (!watching.load() && !watching.exchange(true)) {
      const std::uint64_t one = 1;
      (void)!::write(wake.get(), &one, sizeof one);
    }
  }
  // The calling thread of the loop ends, unless the pool is within its core
  // set or it is the loop's only idle one; true when it is to return.
  bool retire(Loop& loop) {
    std::lock_guard lock(mutex);
    if (stopping || workers.size() <= limits.core_workers || loop.threads <= 1) return false;
    const auto me = std::find_if(workers.begin(), workers.end(),
                                 [](const std::thread& t) { return t.get_id() == std::this_thread::get_id(); });
    if (me == workers.end()) return false;
    std::size_t idle = loop.idle.load();
    do {
      if (idle <= 1) return false;
    } while (!loop.idle.compare_exchange_weak(idle, idle - 1));
    --loop.threads;
    std::erase(loop.thread_ids, ::gettid());
    retired.push_back(std::move(*me));
    std::iter_swap(me, workers.end() - 1);
    workers.pop_back();
    return true;
  }
  void join_retired() {
    std::vector<std::thread> ended;
    {
      std::lock_guard lock(mutex);
      ended.swap(retired);
    }
    for (auto& thread : ended) thread.join();
  }

  // The event thread's round: closes the requests whose wait for a slot ran
  // out, and ends every connection whose time ran out: silent, a head still
  // arriving at its deadline, idle between requests, a response taken below
  // the minimum pace, or draining for longer than the drain allows.
  void expire() {
    const auto now = Clock::now();
    {
      std::lock_guard lock(slot_time_mutex);
      gather_slot_time_locked(now);
      // Once a second: a use takes ten seconds and more to fade below the
      // bound, and the walk over every address is the round's longest part.
      if (now - pruned_at >= kSlotTimePruneInterval) {
        slot_time.prune(now);
        pruned_at = now;
      }
    }
    std::lock_guard lock(mutex);
    for (auto it = for_slot.begin(); it != for_slot.end();) {
      if (it->slot_deadline <= now) {
        close_locked(*it->connection);
        it = for_slot.erase(it);
      } else {
        ++it;
      }
    }
    queued.store(for_slot.size(), std::memory_order_relaxed);
    for (const auto& connection : connections) {
      const auto& c = *connection;
      const bool late =
          (c.phase == Connection::Phase::Waiting && std::min(c.read_deadline, c.head_deadline) <= now) ||
          ((c.phase == Connection::Phase::Draining || c.phase == Connection::Phase::Sending) && c.read_deadline <= now);
      if (late) doom_locked(*connection);
    }
  }

  void work_loop(Loop& loop);
  std::shared_ptr<Connection> accept_one(Loop& loop);
  void serve(const std::shared_ptr<Connection>& connection);
  bool read_head(Connection& connection);
  void dispatch(Job job);
  std::optional<Job> answer(Job& job);
  std::optional<Job> go_on(const std::shared_ptr<Connection>& connection);
  void drain(Connection& connection);

  // Ends every connection (a site's call in progress runs to its end, then
  // its answer finds the socket shut) and joins every thread of the pool.
  void end_all() {
    std::vector<std::thread> pool;
    {
      std::lock_guard lock(mutex);
      stopping = true;
      ending.store(true, std::memory_order_release);
      const std::uint64_t one = 1;
      (void)!::write(stop_pool.get(), &one, sizeof one);
      for (auto& connection : connections) {
        if (connection->fd >= 0) ::shutdown(connection->fd, SHUT_RDWR);
      }
      pool.swap(workers);
      for (auto& thread : retired) pool.push_back(std::move(thread));
      retired.clear();
    }
    for (auto& thread : pool) thread.join();
    listener.reset();
    std::lock_guard lock(mutex);
    for (auto& job : for_slot) close_locked(*job.connection);
    for_slot.clear();
    queued.store(0, std::memory_order_relaxed);
    const std::vector<std::shared_ptr<Connection>> open(connections.begin(), connections.end());
    for (const auto& connection : open) close_locked(*connection);
  }
};

void Shared::work_loop(Loop& loop) {
  util::set_thread_name(name + "-conn");
  serving_loop = &loop;
  {
    std::lock_guard lock(mutex);
    loop.thread_ids.push_back(::gettid());
  }
  // A client that hangs up mid-file makes sendfile raise SIGPIPE, which has
  // no flag to turn it off; blocked here, it is dropped with the thread.
  sigset_t pipe_signal;
  sigemptyset(&pipe_signal);
  sigaddset(&pipe_signal, SIGPIPE);
  pthread_sigmask(SIG_BLOCK, &pipe_signal, nullptr);
  // A set wakes the thread that began to wait last first, so the threads
  // beyond what the load needs are the ones that sit idle, and end.
  const auto idle = std::clamp<std::chrono::milliseconds::rep>(limits.worker_idle.count(), 1, 3'600'000);
  // A connection this thread took, accepted or armed, served while it counts as busy.
  const auto serve_counted = [this, &loop](const std::shared_ptr<Connection> connection) {
    loop.taken.fetch_add(1, std::memory_order_relaxed);
    loop.began_at.store(Clock::now().time_since_epoch().count(), std::memory_order_relaxed);
    if (loop.idle.fetch_sub(1) == 1) every_thread_busy();
    try {
      serve(connection);
    } catch (...) {
      // Only memory running out gets here; the connection is given up.
      close(*connection);
    }
    loop.idle.fetch_add(1, std::memory_order_acq_rel);
  };
  // Whether the last connection served was another loop's: the next is this
  // loop's own, if one is ready (looked for without waiting), else another
  // taken over.
  bool took_over = false;
  // When this thread last looked and found no stalled loop; after it found
  // one it looks again at its next turn, answering that loop's connections
  // one for one with its own.
  Clock::rep looked_around_at = 0;
  while (true) {
    const bool after_take_over = std::exchange(took_over, false);
    if (!after_take_over && loops.size() > 1) {
      const Clock::rep now = Clock::now().time_since_epoch().count();
      if (Clock::duration(now - looked_around_at) >= kLookAroundEvery) {
        if (Connection* stalled = take_over(loop, now)) {
          looked_around_at = 0;
          took_over = true;
          serve_counted(*stalled->listed);
          continue;
        }
        looked_around_at = now;
      }
    }
    // Taken from the set by a thread of the loop (this one, mostly) with the
    // one it served; owned as if it were still armed there.
    if (Connection* waiting = loop.take_waiting()) {
      serve_counted(*waiting->listed);
      continue;
    }
    // While another thread of the loop waits in the set too, one at a time:
    // what this one took beyond it would only go back (see `keep_waiting`).
    epoll_event events[kTakenAtOnce];
    const int room = loop.idle.load() > 1 ? 1 : kTakenAtOnce;
    loop.in_set.fetch_add(1, std::memory_order_relaxed);
    const int ready = ::epoll_wait(loop.set.get(), events, room, after_take_over ? 0 : static_cast<int>(idle));
    loop.in_set.fetch_sub(1, std::memory_order_relaxed);
    if (ending.load(std::memory_order_acquire)) return;
    if (ready == 0 && !after_take_over && retire(loop)) return;
    bool accept = false;
    Connection* taken[kTakenAtOnce];
    std::size_t count = 0;
    for (int i = 0; i < ready; ++i) {
      if (events[i].data.ptr == nullptr) continue;
      if (events[i].data.ptr == &listener) {
        accept = true;
        continue;
      }
      // Armed once, so this thread alone has it; nobody else closes it
      // meanwhile, and its place in the list stays as it is.
      auto* armed_one = static_cast<Connection*>(events[i].data.ptr);
      // Every connection in the set was armed first; this load is what makes
      // its last owner's writes seen here.
      if (armed_one->armed.load(std::memory_order_acquire)) taken[count++] = armed_one;
    }
    // All but the one served now wait where the loop's threads and the watch
    // see them, or, while another thread of the loop waits in the set, go
    // back to it. A new connection is served first, as the listener wakes a
    // loop's thread for it alone, and its answer may be the one held.
    const std::size_t kept_from = accept ? 0 : 1;
    if (count > kept_from && !loop.keep_waiting(taken + kept_from, count - kept_from)) {
      for (std::size_t i = kept_from; i < count; ++i) give_back(*taken[i]);
    }
    if (accept) {
      if (auto accepted = accept_one(loop)) serve_counted(accepted);
    } else if (count > 0) {
      serve_counted(*taken[0]->listed);
    }
  }
}

// Accepts one connection, if one waits: to be served here, or (none) given
// to another loop.
std::shared_ptr<Connection> Shared::accept_one(Loop& loop) {
  sockaddr_in peer{};
  socklen_t peer_length = sizeof peer;
  int fd = -1;
  do {
    fd = ::accept4(listener.get(), reinterpret_cast<sockaddr*>(&peer), &peer_length, SOCK_CLOEXEC | SOCK_NONBLOCK);
  } while (fd < 0 && errno == EINTR);
  const int failure = errno;
  if (fd < 0) {
    // Out of descriptors, say: a pause, so a full table does not spin the pool.
    if (failure != EAGAIN && failure != EWOULDBLOCK) std::this_thread::sleep_for(kFailurePause);
    return nullptr;
  }
  auto connection = std::make_shared<Connection>();
  connection->fd = fd;
  connection->address = peer.sin_addr.s_addr;
  // A loop that has connections already gives a new one to an idle loop
  // with fewer: a burst of kept-alive connections is spread over the loops,
  // not kept by whichever thread came back to its set first.
  Loop* home = &loop;
  if (const std::size_t mine = loop.homed.load(std::memory_order_relaxed); mine > 0) {
    if (Loop* idle = idle_loop(); idle && idle->homed.load(std::memory_order_relaxed) < mine) home = idle;
  }
  connection->home = home;
  {
    // The list's node is made before the mutex is taken, and only linked in under it.
    std::list<std::shared_ptr<Connection>> node{connection};
    std::lock_guard lock(mutex);
    if (stopping) {
      ::close(fd);
      return nullptr;
    }
    connection->listed = node.begin();
    connections.splice(connections.end(), node);
    live.fetch_add(1, std::memory_order_acq_rel);
    home->homed.fetch_add(1, std::memory_order_relaxed);
    start_waiting_locked(*connection, Clock::now(), limits.read_timeout);
  }
  if (home == &loop) return connection;
  // Its request, come or to come, wakes a thread of that loop.
  arm(*connection);
  return nullptr;
}

void Shared::serve(const std::shared_ptr<Connection>& connection) {
  Connection& c = *connection;
  if (c.doomed.load() || ending.load(std::memory_order_acquire)) return close(c);
  if (c.phase == Connection::Phase::Draining) return drain(c);
  if (c.phase == Connection::Phase::Sending) {
    // Room to write: the response goes on, and a request that came after
    // it is admitted only once it is whole.
    if (auto next = go_on(connection)) dispatch(std::move(*next));
    return;
  }
  if (read_head(c)) dispatch(job_of(connection, limits));
}

// Whether the buffer holds a whole head, or more than a head may be without one.
bool head_ready(Connection& c) {
  if (c.buffer.find("\r\n\r\n", c.searched) != std::string::npos) return true;
  c.searched = c.buffer.size() >= 3 ? c.buffer.size() - 3 : 0;
  return c.buffer.size() > kMaxHeadBytes;
}

// Reads what has come. True once the head is whole (or too large); else the
// connection is armed for its next bytes, or closed: an error or a hang-up
// before the head ended gets no response.
bool Shared::read_head(Connection& c) {
  bool got_bytes = false;
  while (!head_ready(c)) {
    const std::size_t before = c.buffer.size();
    const std::size_t want = std::min(kReadBytes, kMaxHeadBytes + 1 - before);
    c.buffer.resize(before + want);
    const ssize_t got = ::recv(c.fd, c.buffer.data() + before, want, MSG_DONTWAIT);
    c.buffer.resize(before + static_cast<std::size_t>(std::max<ssize_t>(got, 0)));
    if (got < 0 && errno == EINTR) continue;
    if (got > 0) {
      got_bytes = true;
      continue;
    }
    const bool later = got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK);
    if (later && !got_bytes) {
      // Nothing came: no deadline moves, so the mutex is not needed.
      if (c.doomed.load() || ending.load(std::memory_order_acquire)) {
        close(c);
      } else {
        arm(c);
      }
      return false;
    }
    {
      std::lock_guard lock(mutex);
      if (!later || c.doomed || stopping) {
        close_locked(c);
        return false;
      }
      if (got_bytes) c.read_deadline = Clock::now() + limits.read_timeout;
    }
    arm(c);
    return false;
  }
  return true;
}

// The request of the head in the connection's buffer: to be answered by the
// site, or by the server itself with 431 or 400.
Job job_of(const std::shared_ptr<Connection>& connection, const ServerLimits& limits) {
  Job job;
  job.connection = connection;
  const std::string& buffer = connection->buffer;
  const auto blank = buffer.find("\r\n\r\n");
  if (blank == std::string::npos || blank + 4 > kMaxHeadBytes) {
    job.refusal = Response::text(431, "Request Header Fields Too Large");
  } else if (auto request = parse_head(std::string_view(buffer).substr(0, blank + 4))) {
    request->client = connection->address;
    job.head_end = blank + 4;
    job.keep_alive = keep_alive_asked(*request);
    job.needs_slot = !limits.admits || limits.admits(*request);
    job.request = std::move(request);
  } else {
    job.refusal = Response::text(400, "Bad Request");
  }
  return job;
}

// The request takes a slot and is answered on this thread; without a free
// slot, or while others wait for one, it waits, and the thread that frees a
// slot answers the waiting request whose address used the least slot time.
// A request that needs none (refused by the admission check, or answered by
// the server itself) is answered at once.
void Shared::dispatch(Job job) {
  auto admitted = [&](Job candidate) -> std::optional<Job> {
    Connection& c = *candidate.connection;
    const auto now = Clock::now();
    std::lock_guard lock(mutex);
    stop_waiting_locked(c);
    c.phase = Connection::Phase::Answering;
    if (stopping || c.doomed) {
      close_locked(c);
      return std::nullopt;
    }
    if (candidate.needs_slot && (!for_slot.empty() || !take_slot_locked(c, now))) {
      wait_for_slot_locked(std::move(candidate));
      return std::nullopt;
    }
    return candidate;
  };
  std::optional<Job> next = admitted(std::move(job));
  while (true) {
    if (!next) {
      // Written under the mutex, which this thread has just held to give
      // its slot back: a request queued before that is seen here.
      if (queued.load(std::memory_order_relaxed) == 0) return;
      std::lock_guard lock(mutex);
      next = next_for_slot_locked();
      if (!next) return;
    }
    std::optional<Job> follow = answer(*next);
    next.reset();
    if (follow) next = admitted(std::move(*follow));
  }
}

// Asks the site for the answer and sends it (see `go_on`).
std::optional<Job> Shared::answer(Job& job) {
  Connection& c = *job.connection;
  if (serving_loop) serving_loop->answered.fetch_add(1, std::memory_order_relaxed);
  try {
    if (job.refusal) {
      c.keep_alive = false;
      set_pushing(c);
      c.outgoing = std::make_unique<Outgoing>(std::move(*job.refusal), true, std::nullopt, limits, c.corked);
    } else {
      Response response;
      {
        i18n::ThreadLanguage language(job.request->lang);
        response = handler->respond(*job.request);
      }
      if (log::enabled(log::Level::Debug, kTarget)) {
        log::debug(kTarget, "local server request",
                   {{"path", mask_tokens(job.request->path)}, {"status", response.status}});
      }
      c.keep_alive = job.keep_alive;
      set_pushing(c);
      const auto idle =
          std::max(std::chrono::seconds(1), std::chrono::floor<std::chrono::seconds>(limits.idle_timeout));
      c.outgoing = std::make_unique<Outgoing>(std::move(response), job.request->method != "HEAD",
                                              c.keep_alive ? std::optional(idle) : std::nullopt, limits, c.corked);
    }
  } catch (const std::exception& e) {
    log::warn(kTarget, "local server: the site failed", {{"error", e.what()}, {"server", name}});
    close(c);
    return std::nullopt;
  } catch (...) {
    log::warn(kTarget, "local server: the site failed", {{"error", "unknown exception"}, {"server", name}});
    close(c);
    return std::nullopt;
  }
  c.head_end = job.head_end;
  return go_on(job.connection);
}

// Sends what the socket takes of the response. When the client's side is
// full the connection gives its slot back and waits, armed for room to
// write, among the slow readers; its next request is not read meanwhile.
// Once the response is whole the connection waits for its next request
// (armed again, or, when that request has come with this one, that request
// is given back), or half-closes and drains what the client still sends, so
// that the close does not reset the connection before the client has read
// the response. Either way it holds no slot any more.
std::optional<Job> Shared::go_on(const std::shared_ptr<Connection>& connection) {
  Connection& c = *connection;
  // Only a stop or an end of its time touches the socket meanwhile, and
  // either shuts it down rather than closing it.
  const int fd = c.fd;
  Outgoing::Sent sent = Outgoing::Sent::Failed;
  try {
    sent = c.outgoing->send(fd);
  } catch (...) {
    // A stream's source that threw, or memory running out: the connection is given up.
    close(c);
    return std::nullopt;
  }
  if (sent == Outgoing::Sent::Blocked) {
    const auto now = Clock::now();
    std::optional<Clock::duration> held;
    {
      std::lock_guard lock(mutex);
      if (!stopping && !c.doomed) start_slow_locked(c, c.outgoing->progressed(), now);
      // Closed with its slot, whose time the close counts.
      if (stopping || c.doomed) {
        close_locked(c);
        return std::nullopt;
      }
      held = release_slot_locked(c, now);
      c.phase = Connection::Phase::Sending;
      c.read_deadline = c.outgoing->deadline();
    }
    count_slot_time(c.address, held, now);
    arm(c, EPOLLOUT);
    return std::nullopt;
  }
  bool keep_alive = c.keep_alive;
  if (sent == Outgoing::Sent::Failed) {
    log::debug(kTarget, "local server response not sent", {{"error", c.outgoing->error().text()}});
    keep_alive = false;
  }
  c.outgoing.reset();
  const auto now = Clock::now();
  c.searched = 0;
  if (!keep_alive && sent == Outgoing::Sent::Done && c.head_end > 0 && c.buffer.size() == c.head_end &&
      nothing_more_sent(fd)) {
    // The client sent its request and nothing after it: a close now cannot
    // reset the connection before the response is read, so it needs no
    // drain (nor the round through the set that waits for the client's end).
    close(c);
    return std::nullopt;
  }
  if (keep_alive) {
    c.buffer.erase(0, c.head_end);
  } else {
    ::shutdown(fd, SHUT_WR);
    std::string().swap(c.buffer);
    c.drained = 0;
  }
  // The buffer is this thread's: looked at before the mutex is taken.
  const bool pipelined = keep_alive && head_ready(c);
  std::optional<Clock::duration> held;
  {
    std::lock_guard lock(mutex);
    // Closed with its slot, whose time the close counts.
    if (stopping || c.doomed) {
      close_locked(c);
      return std::nullopt;
    }
    held = release_slot_locked(c, now);
    stop_slow_locked(c);
    if (keep_alive) {
      start_waiting_locked(c, now, limits.idle_timeout);
    } else {
      c.phase = Connection::Phase::Draining;
      c.read_deadline = now + limits.drain_timeout;
    }
  }
  count_slot_time(c.address, held, now);
  if (pipelined) return job_of(connection, limits);
  // Back to its loop's set, even when its next request may have come: a
  // read here would rarely find one (the client is still taking this
  // response) and cost a read that finds nothing, per request.
  arm(c);
  return std::nullopt;
}

void Shared::drain(Connection& c) {
  char sink[4096];
  while (c.drained < kDrainBytes) {
    const ssize_t got = ::recv(c.fd, sink, std::min(sizeof sink, kDrainBytes - c.drained), MSG_DONTWAIT);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
      if (c.doomed.load() || ending.load(std::memory_order_acquire)) return close(c);
      return arm(c);
    }
    if (got <= 0) break;
    c.drained += static_cast<std::size_t>(got);
  }
  close(c);
}

// The event thread's watch over a busy pool: a loop is held when requests
// are ready in its set (or taken from it and not begun) while every thread
// of it is busy and none took a connection for `grow_after` (a slow site, a
// long run of pipelined requests). Its ready connections then move to idle
// loops. Only while no loop is idle, its threads began no answer meanwhile
// and none of them is on a processor or waits for the pool's mutex does it
// get one more thread, one each interval up to the pool's size. So a loop
// whose thread is only answering on, working, waiting for a processor or
// for the mutex, does not grow. (No thread waits for a slow reader: its
// connection waits in the set.)
class HeldPool {
 public:
  explicit HeldPool(Shared& shared) : shared_(shared) {}
  // A loop's last idle thread has taken a connection.
  void begin() {
    for (const auto& loop : shared_.loops) {
      loop->seen = loop->taken.load();
      loop->answers_seen = loop->answered.load();
      loop->started = 0;
    }
    looked_ = busy_ = Clock::now();
  }
  // Called at each of the event thread's wake-ups while it watches.
  void look() {
    const auto now = Clock::now();
    // The threads started since the last interval's end take a connection
    // each of their own; those are no sign of progress.
    const bool interval_over = now - looked_ >= shared_.limits.grow_after;
    if (interval_over) looked_ = now;
    bool any_busy = false;
    for (const auto& held : shared_.loops) {
      Loop& loop = *held;
      const std::uint64_t taken = loop.taken.load();
      const std::uint64_t answers = loop.answered.load();
      const bool busy = loop.idle.load() == 0;
      any_busy = any_busy || busy;
      const bool no_progress = interval_over && taken - loop.seen <= loop.started;
      const bool no_answer = interval_over && answers - loop.answers_seen <= loop.started;
      if (interval_over) {
        loop.seen = taken;
        loop.answers_seen = answers;
        loop.started = 0;
      }
      // Its ready connections go to idle loops. Only when every loop is busy,
      // its threads began no answer meanwhile (not a long run of pipelined
      // requests) and none of them is on a processor or waits for the
      // pool's mutex (a site that waits, not one that works while every
      // loop works) does it get one more thread.
      if (busy && no_progress && loop.ready() && !shared_.move_ready(loop) && no_answer &&
          loop.locking.load(std::memory_order_relaxed) == 0 && !shared_.on_processor(loop)) {
        std::lock_guard lock(shared_.mutex);
        if (shared_.grow_locked(loop, true)) ++loop.started;
      }
    }
    if (any_busy) {
      busy_ = now;
    } else if (now - busy_ >= kRoundInterval) {
      // Idle a while: the watch ends. A thread that took its loop's last
      // idle one's place meanwhile either sees the flag down and wakes the
      // event thread, or is seen here, and the watch goes on.
      shared_.watching.store(false);
      for (const auto& loop : shared_.loops) {
        if (loop->idle.load() == 0) shared_.watching.store(true);
      }
    }
  }

 private:
  Shared& shared_;
  Clock::time_point looked_;
  Clock::time_point busy_;
};

// The event thread: ends the connections whose time ran out and grows the
// pool when its threads are held.
void event_loop(const std::shared_ptr<Shared>& shared, const std::atomic<bool>& stop) {
  util::set_thread_name(shared->name);
  HeldPool held(*shared);
  auto last_round = Clock::time_point{};
  while (!stop.load(std::memory_order_acquire)) {
    const bool watching = shared->watching.load();
    // While it watches the pool the thread wakes far more often than the
    // deadlines need looking at.
    if (!watching || Clock::now() - last_round >= kRoundInterval) {
      shared->expire();
      shared->join_retired();
      last_round = Clock::now();
    }
    // Waiting in poll rather than sleeping wakes at once when the watch
    // begins, while still waking every interval to look at the stop flag
    // and the deadlines.
    pollfd waiting{shared->wake.get(), POLLIN, 0};
    const auto interval =
        watching ? std::clamp(shared->limits.grow_after, std::chrono::milliseconds(1), kRoundInterval) : kRoundInterval;
    const int ready = ::poll(&waiting, 1, static_cast<int>(interval.count()));
    if (ready < 0 && errno != EINTR) {
      std::this_thread::sleep_for(kFailurePause);
      continue;
    }
    if (ready > 0 && (waiting.revents & POLLIN) != 0) {
      std::uint64_t count = 0;
      (void)!::read(shared->wake.get(), &count, sizeof count);
      held.begin();
    } else if (watching) {
      held.look();
    }
  }
}

}  // namespace

struct HttpServer::Running {
  std::shared_ptr<Shared> shared;
  std::shared_ptr<std::atomic<bool>> stop;
  std::thread thread;
  std::uint16_t port = 0;
};

HttpServer::HttpServer(std::unique_ptr<Running> running) : running_(std::move(running)) {}
HttpServer::HttpServer(HttpServer&& other) noexcept = default;

HttpServer& HttpServer::operator=(HttpServer&& other) noexcept {
  if (this != &other) {
    stop();
    running_ = std::move(other.running_);
  }
  return *this;
}

HttpServer::~HttpServer() { stop(); }

std::uint16_t HttpServer::port() const { return running_ ? running_->port : 0; }

const std::string& HttpServer::name() const {
  static const std::string none;
  return running_ ? running_->shared->name : none;
}

std::size_t HttpServer::active_connections() const {
  return running_ ? running_->shared->live.load(std::memory_order_acquire) : 0;
}

void HttpServer::stop() {
  if (!running_) return;
  running_->stop->store(true, std::memory_order_release);
  if (running_->thread.joinable()) running_->thread.join();
  running_->shared->end_all();
  log::info(kTarget, "local server stopped", {{"port", running_->port}, {"server", running_->shared->name}});
  running_.reset();
}

std::expected<HttpServer, SystemError> HttpServer::start(const std::vector<std::uint16_t>& ports,
                                                         std::shared_ptr<Handler> handler, std::string_view name,
                                                         const ServerLimits& limits, std::string_view bind_address) {
  if (ports.empty()) return std::unexpected(SystemError::custom("no port to listen on"));
  in_addr bind_to{};
  if (::inet_pton(AF_INET, std::string(bind_address).c_str(), &bind_to) != 1) {
    return std::unexpected(SystemError::custom("not an IPv4 address: " + std::string(bind_address)));
  }
  util::UniqueFd listener;
  SystemError last_failure;
  for (std::uint16_t port : ports) {
    util::UniqueFd socket(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    if (!socket) {
      last_failure = last_os_error();
      continue;
    }
    // A site started again right after a stop must get its port back while
    // the old connections still linger in TIME_WAIT.
    const int on = 1;
    (void)::setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr = bind_to;
    if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) < 0 ||
        ::listen(socket.get(), SOMAXCONN) < 0) {
      last_failure = last_os_error();
      continue;
    }
    listener = std::move(socket);
    break;
  }
  if (!listener) return std::unexpected(last_failure);

  sockaddr_in bound{};
  socklen_t length = sizeof bound;
  if (::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&bound), &length) < 0) {
    return std::unexpected(last_os_error());
  }

  auto running = std::make_unique<Running>();
  running->port = ntohs(bound.sin_port);
  running->stop = std::make_shared<std::atomic<bool>>(false);
  running->shared = std::make_shared<Shared>();
  running->shared->handler = std::move(handler);
  running->shared->name = std::string(name);
  running->shared->limits = limits;
  running->shared->wake.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!running->shared->wake) return std::unexpected(last_os_error());
  running->shared->stop_pool.reset(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
  if (!running->shared->stop_pool) return std::unexpected(last_os_error());
  const int flags = ::fcntl(listener.get(), F_GETFL);
  if (flags < 0 || ::fcntl(listener.get(), F_SETFL, flags | O_NONBLOCK) < 0) return std::unexpected(last_os_error());
  running->shared->listener = std::move(listener);
  // A loop for each processor the pool may answer on at once, within its core set.
  const std::size_t loops =
      std::clamp<std::size_t>(util::usable_processors(), 1, std::max<std::size_t>(limits.core_workers, 1));
  for (std::size_t i = 0; i < loops; ++i) {
    auto loop = std::make_unique<Loop>();
    loop->set.reset(::epoll_create1(EPOLL_CLOEXEC));
    if (!loop->set) return std::unexpected(last_os_error());
    epoll_event stop_event{};
    stop_event.events = EPOLLIN;  // level-triggered: every thread sees it
    epoll_event listen_event{};
    listen_event.events = EPOLLIN | EPOLLEXCLUSIVE;
    listen_event.data.ptr = &running->shared->listener;
    if (::epoll_ctl(loop->set.get(), EPOLL_CTL_ADD, running->shared->stop_pool.get(), &stop_event) != 0 ||
        ::epoll_ctl(loop->set.get(), EPOLL_CTL_ADD, running->shared->listener.get(), &listen_event) != 0) {
      return std::unexpected(last_os_error());
    }
    running->shared->loops.push_back(std::move(loop));
  }
  try {
    running->thread = std::thread([shared = running->shared, stop = running->stop] {
      try {
        event_loop(shared, *stop);
      } catch (...) {
        // The owner only waits for the thread; how it ended is not its concern.
      }
    });
  } catch (const std::system_error& e) {
    return std::unexpected(SystemError::from_error_code(e.code()));
  }
  {
    // Each loop's first thread, to take the first connections.
    std::lock_guard lock(running->shared->mutex);
    for (const auto& loop : running->shared->loops) running->shared->grow_locked(*loop, false);
  }
  log::info(kTarget, "local server started", {{"port", running->port}, {"server", running->shared->name}});
  return HttpServer(std::move(running));
}

std::string mask_tokens(std::string_view path) {
  auto token_char = [](char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
           c == '%';
  };
  std::string out;
  out.reserve(path.size());
  std::size_t i = 0;
  while (i < path.size()) {
    std::size_t run = i;
    while (run < path.size() && token_char(path[run])) ++run;
    if (run - i >= kMinTokenRun) {
      out += "***";
    } else {
      out.append(path.substr(i, run - i));
    }
    if (run < path.size()) out += path[run];
    i = run + 1;
  }
  return out;
}

}  // namespace bfx_core::lan
