/*
 * Counts wrong PINs in a row and then refuses all texts, even the right one, until a set time has
 * passed. One mutex is held over the whole check, the database work included, so tries made at
 * once are counted one after another.
 */
#include "app/commands/booth/pin_lock_out.hpp"

#include "app/commands/booth_shell.hpp"
#include "core/booth/lock.hpp"
#include "core/log.hpp"

namespace brimcott_framesift_lib::commands::booth {

using bfx_core::fail;
using bfx_core::Result;

namespace {

constexpr std::string_view kPinLog = "brimcott_framesift_lib::commands::booth";
constexpr int kTriesBeforeLockOut = 5;

}  // namespace

// A lock-out already running keeps its end.
void PinLockOut::set_lock_out(std::chrono::steady_clock::duration lock_out) {
  std::lock_guard lock(mutex_);
  lock_out_ = lock_out;
}

Result<bool> PinLockOut::check(bfx_core::db::Database& db, const std::optional<std::string>& typed) {
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  if (refused_until_ && now < *refused_until_) {
    return fail(invalid("Too many wrong PINs. Wait 30 seconds and try again.",
                        "Terlalu banyak PIN yang salah. Tunggu 30 detik lalu coba lagi."));
  }
  auto outcome = bfx_core::booth::unlock(db, typed.value_or(std::string()));
  if (!outcome) return fail(outcome.error());
  // Either right answer ends the row: four wrong ones, a right one and four more wrong ones lock
  // nothing.
  if (*outcome != bfx_core::booth::UnlockOutcome::Wrong) {
    wrong_ = 0;
    refused_until_.reset();
    if (*outcome == bfx_core::booth::UnlockOutcome::Recovery) {
      bfx_core::log::warn(kPinLog, "kiosk unlocked with the recovery code; the operator PIN was removed");
      return true;
    }
    return false;
  }
  // The fifth wrong text still gets the plain refusal below; the sixth meets the lock-out. The
  // count starts again at 0, so after the wait there are five new tries.
  if (++wrong_ >= kTriesBeforeLockOut) {
    wrong_ = 0;
    refused_until_ = now + lock_out_;
  }
  return fail(invalid("That PIN is not correct.", "PIN tersebut salah."));
}

std::chrono::milliseconds PinLockOut::left() {
  std::lock_guard lock(mutex_);
  const auto now = clock_();
  if (!refused_until_ || now >= *refused_until_) return std::chrono::milliseconds(0);
  // Rounded up: a pad never shows 0 seconds while a PIN is still refused.
  return std::chrono::ceil<std::chrono::milliseconds>(*refused_until_ - now);
}

}  // namespace brimcott_framesift_lib::commands::booth
