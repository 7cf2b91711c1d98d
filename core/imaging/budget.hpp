// The decode memory budget: one byte count shared by every thread that
// decodes pictures (the engine's stages, full-size renders, and whatever else
// decodes through this library).
//
// A decode reserves its estimated bytes before it allocates and waits while
// the budget is spent. Reservations are granted in the order they were asked
// for, so a large one is never starved by a stream of small ones; one larger
// than the whole budget waits until nothing else is reserved and then runs
// alone. A thread holds at most one reservation at a time (a reservation that
// must grow is given back and asked for again), so waiting cannot deadlock.
//
// Threading: every function may be called from any thread.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <string_view>

#include "core/error.hpp"

namespace bfx_core::imaging::budget {

class Budget;

// Bytes held in a budget until destroyed, released or shrunk. Move-only.
class Reservation {
 public:
  Reservation() = default;
  Reservation(Reservation&& other) noexcept;
  Reservation& operator=(Reservation&& other) noexcept;
  Reservation(const Reservation&) = delete;
  Reservation& operator=(const Reservation&) = delete;
  ~Reservation() { release(); }

  std::uint64_t bytes() const { return bytes_; }
  // Gives back everything above `bytes` (never waits).
  void shrink_to(std::uint64_t bytes);
  void release();

 private:
  friend class Budget;
  Reservation(Budget* budget, std::uint64_t bytes) : budget_(budget), bytes_(bytes) {}
  Budget* budget_ = nullptr;
  std::uint64_t bytes_ = 0;
};

class Budget {
 public:
  explicit Budget(std::uint64_t limit) : limit_(limit) {}
  Budget(const Budget&) = delete;
  Budget& operator=(const Budget&) = delete;

  // Waits for its turn and for `bytes` to fit, then reserves them.
  Reservation reserve(std::uint64_t bytes);
  // Replaces `held` (given back first) by a reservation of `bytes`.
  void reserve_into(Reservation& held, std::uint64_t bytes);

  std::uint64_t limit() const;
  // A new limit applies to the reservations asked for from then on.
  void set_limit(std::uint64_t bytes);
  std::uint64_t reserved() const;
  // Reservations asked for and not yet granted.
  std::uint64_t waiting() const;
  // The most ever reserved at once since the last reset_peak.
  std::uint64_t peak() const;
  void reset_peak();

 private:
  friend class Reservation;
  void give_back(std::uint64_t bytes);

  mutable std::mutex mutex_;
  std::condition_variable changed_;
  std::uint64_t limit_;            // guarded by mutex_
  std::uint64_t reserved_ = 0;     // guarded by mutex_
  std::uint64_t peak_ = 0;         // guarded by mutex_
  std::uint64_t next_ticket_ = 0;  // guarded by mutex_
  std::uint64_t serving_ = 0;      // guarded by mutex_
};

// A quarter of `physical_bytes`, at least 1.5 GiB.
std::uint64_t default_limit(std::uint64_t physical_bytes);
// This computer's physical memory in bytes (0 when it cannot be read).
std::uint64_t physical_memory();

// The budget of the process, made with default_limit(physical_memory()).
Budget& shared();

// The error of an allocation that failed (or would not be granted): an I/O
// error "out of memory" that the engine defers instead of failing the photo.
CoreError out_of_memory(std::string_view what);
bool is_out_of_memory(const CoreError& error);

}  // namespace bfx_core::imaging::budget
