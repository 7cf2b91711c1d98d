// English/Indonesian text choice: the process-wide language and a per-thread override.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace bfx_core::i18n {

class Lang {
 public:
  enum Value : std::uint8_t { English = 0, Indonesian = 1 };
  constexpr Lang(Value value = English) : value_(value) {}
  constexpr operator Value() const { return value_; }
  // "id", "in" and codes beginning "id-", "id_" or "in-" (after trimming and
  // ASCII lower-casing) are Indonesian; everything else English.
  static Lang from_code(std::string_view code);
  constexpr std::string_view code() const { return value_ == Indonesian ? "id" : "en"; }

 private:
  Value value_;
};

// The process-wide application language (English until start-up sets it).
Lang current();
void set_current(Lang lang);
// The calling thread's override, if any.
std::optional<Lang> thread_override();
void set_thread_override(std::optional<Lang> lang);
// The override when set, else the process-wide language.
Lang effective();

// The text of the effective language.
std::string tr(std::string english, std::string indonesian);

// Sets the calling thread's override for its lifetime and restores the old one.
class ThreadLanguage {
 public:
  explicit ThreadLanguage(std::optional<Lang> lang) : previous_(thread_override()) { set_thread_override(lang); }
  ~ThreadLanguage() { set_thread_override(previous_); }
  ThreadLanguage(const ThreadLanguage&) = delete;
  ThreadLanguage& operator=(const ThreadLanguage&) = delete;

 private:
  std::optional<Lang> previous_;
};

}  // namespace bfx_core::i18n
