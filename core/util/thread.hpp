// Thread names: the full name for logs, at most 15 bytes for the OS.
#pragma once

#include <cstddef>
#include <optional>
#include <semaphore>
#include <string>
#include <string_view>

namespace bfx_core::util {

// Names the calling thread. Linux keeps at most 15 bytes, so the OS gets the
// first 15 bytes and the full name stays available to the log.
void set_thread_name(std::string_view name);
// The full name given to the calling thread, or empty.
const std::string& thread_name();
// Sets the calling thread's niceness to `steps` above the process's own (0, or
// a thread already that low, is left as it is), so it gets the processors
// after the threads at the usual priority; threads it starts later inherit it.
// A refusal is ignored: the thread runs as before.
void lower_thread_priority(int steps);
// The calling thread's niceness (0 at the usual priority).
int thread_niceness();

// A fixed number of slots for costly work (a large picture in memory): take()
// waits for a free one, and the slot is given back when the holder ends,
// however the work ends, an exception included.
template <std::ptrdiff_t Count>
class Slots {
 public:
  class Held {
   public:
    Held(Held&& other) noexcept : slots_(other.slots_) { other.slots_ = nullptr; }
    Held& operator=(Held&&) = delete;
    Held(const Held&) = delete;
    ~Held() {
      if (slots_) slots_->free_.release();
    }

   private:
    friend class Slots;
    explicit Held(Slots* slots) : slots_(slots) {}
    Slots* slots_;
  };

  Slots() = default;
  Slots(const Slots&) = delete;
  Slots& operator=(const Slots&) = delete;

  [[nodiscard]] Held take() {
    free_.acquire();
    return Held(this);
  }
  // A slot when one is free now, without waiting.
  [[nodiscard]] std::optional<Held> try_take() {
    if (!free_.try_acquire()) return std::nullopt;
    return Held(this);
  }

 private:
  std::counting_semaphore<Count> free_{Count};
};

}  // namespace bfx_core::util
