/*
 * Chooses between English and Indonesian text, where a thread's own override wins over the
 * process-wide language.
 */
#include "core/i18n.hpp"

#include <atomic>

#include "core/util/unicode.hpp"

namespace bfx_core::i18n {

namespace {
std::atomic<std::uint8_t> g_current{Lang::English};
thread_local std::optional<Lang> t_override;
}  // namespace

Lang Lang::from_code(std::string_view code) {
  const std::string lowered = util::ascii_lower(util::trim_white_space(code));
  std::string_view s = lowered;
  // " ID_id " becomes "id_id" and matches; "idn" has no separator after "id" and so is English.
  if (s == "id" || s == "in" || s.starts_with("id-") || s.starts_with("id_") || s.starts_with("in-")) {
    return Indonesian;
  }
  return English;
}

// Relaxed order is enough: the value stands alone and publishes no other data.
Lang current() { return Lang(static_cast<Lang::Value>(g_current.load(std::memory_order_relaxed))); }
void set_current(Lang lang) {
  g_current.store(static_cast<std::uint8_t>(Lang::Value(lang)), std::memory_order_relaxed);
}
std::optional<Lang> thread_override() { return t_override; }
void set_thread_override(std::optional<Lang> lang) { t_override = lang; }
Lang effective() { return t_override ? *t_override : current(); }

std::string tr(std::string english, std::string indonesian) {
  // Both texts are taken by value, so the chosen one is moved out.
  return effective() == Lang::Indonesian ? std::move(indonesian) : std::move(english);
}

}  // namespace bfx_core::i18n
