/*
 * Hands out byte reservations from one limit, in the order they were asked for. Budget::reserve
 * draws a ticket and sleeps until that ticket is served and the bytes fit; a Reservation gives its
 * bytes back through give_back, which wakes the sleepers. All counters are read and written under
 * the mutex.
 */
#include "core/imaging/budget.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>

namespace bfx_core::imaging::budget {

namespace {
constexpr std::uint64_t kMinimum = 3 * (std::uint64_t{1} << 29);  // 1.5 GiB
}  // namespace

Reservation::Reservation(Reservation&& other) noexcept : budget_(other.budget_), bytes_(other.bytes_) {
  // The source must end up empty, or its destructor would give the same bytes back a second time.
  other.budget_ = nullptr;
  other.bytes_ = 0;
}

Reservation& Reservation::operator=(Reservation&& other) noexcept {
  if (this != &other) {
    release();
    budget_ = other.budget_;
    bytes_ = other.bytes_;
    other.budget_ = nullptr;
    other.bytes_ = 0;
  }
  return *this;
}

void Reservation::shrink_to(std::uint64_t bytes) {
  if (!budget_ || bytes >= bytes_) return;
  budget_->give_back(bytes_ - bytes);
  bytes_ = bytes;
}

void Reservation::release() {
  if (budget_ && bytes_ > 0) budget_->give_back(bytes_);
  budget_ = nullptr;
  bytes_ = 0;
}

Reservation Budget::reserve(std::uint64_t bytes) {
  // Nothing to hold, so no ticket is drawn and the call cannot wait.
  if (bytes == 0) return {};
  std::unique_lock lock(mutex_);
  const std::uint64_t ticket = next_ticket_++;
  // With a limit of 100 and 70 reserved, 30 fits and 31 waits. The min keeps the subtraction from
  // wrapping when the limit has been lowered below what is reserved.
  changed_.wait(
      lock, [&] { return ticket == serving_ && (reserved_ == 0 || bytes <= limit_ - std::min(limit_, reserved_)); });
  reserved_ += bytes;
  peak_ = std::max(peak_, reserved_);
  serving_++;
  lock.unlock();
  changed_.notify_all();  // the next in line may fit too
  return Reservation(this, bytes);
}

void Budget::reserve_into(Reservation& held, std::uint64_t bytes) {
  // Given back first, otherwise the thread could wait for bytes it holds itself.
  held.release();
  held = reserve(bytes);
}

std::uint64_t Budget::limit() const {
  std::lock_guard lock(mutex_);
  return limit_;
}

void Budget::set_limit(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    limit_ = bytes;
  }
  // A waiter tests the new limit when it wakes, so raising it can let one through at once.
  changed_.notify_all();
}

std::uint64_t Budget::reserved() const {
  std::lock_guard lock(mutex_);
  return reserved_;
}

std::uint64_t Budget::waiting() const {
  std::lock_guard lock(mutex_);
  return next_ticket_ - serving_;
}

std::uint64_t Budget::peak() const {
  std::lock_guard lock(mutex_);
  return peak_;
}

void Budget::reset_peak() {
  std::lock_guard lock(mutex_);
  peak_ = reserved_;
}

void Budget::give_back(std::uint64_t bytes) {
  {
    std::lock_guard lock(mutex_);
    reserved_ -= std::min(reserved_, bytes);
  }
  changed_.notify_all();
}

// 16 GiB of memory gives 4 GiB; 4 GiB, or an unreadable size of 0, gives the 1.5 GiB minimum.
std::uint64_t default_limit(std::uint64_t physical_bytes) { return std::max(physical_bytes / 4, kMinimum); }

std::uint64_t physical_memory() {
  const long pages = ::sysconf(_SC_PHYS_PAGES);
  const long page_size = ::sysconf(_SC_PAGE_SIZE);
  if (pages <= 0 || page_size <= 0) return 0;
  return static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(page_size);
}

Budget& shared() {
  // Never destroyed: decoding threads may still give bytes back while the
  // process exits.
  static Budget* const budget = new Budget(default_limit(physical_memory()));
  return *budget;
}

CoreError out_of_memory(std::string_view what) {
  return CoreError::io(std::string(what), error::SystemError::from_errno(ENOMEM));
}

bool is_out_of_memory(const CoreError& error) { return error.is(ErrorKind::Io) && error.source().os_code == ENOMEM; }

}  // namespace bfx_core::imaging::budget
