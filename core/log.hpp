// The process-wide structured log: a target, a message and named fields,
// written to standard output and to a daily file by a background writer.
#pragma once

#include <fmt/format.h>

#include <concepts>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <source_location>
#include <string>
#include <string_view>
#include <vector>

#include "core/error.hpp"

namespace bfx_core::log {

enum class Level : std::uint8_t { Trace, Debug, Info, Warn, Error, Off };

struct Field {
  std::string key;
  std::string value;

  Field(std::string_view k, std::string_view v) : key(k), value(v) {}
  Field(std::string_view k, const std::string& v) : key(k), value(v) {}
  Field(std::string_view k, const char* v) : key(k), value(v ? v : "") {}
  Field(std::string_view k, const CoreError& e) : key(k), value(e.to_string()) {}
  Field(std::string_view k, const std::filesystem::path& p) : key(k), value(p.string()) {}
  template <class T>
  requires std::integral<T> || std::floating_point<T> Field(std::string_view k, T v)
      : key(k), value(fmt::format("{}", v)) {}
};

struct Record {
  Level level;
  std::string target;
  std::string message;
  std::vector<Field> fields;
  std::string file;
  unsigned line = 0;

  const std::string* field(std::string_view key) const;
};

// The default filter when the environment gives none that parses.
inline constexpr std::string_view kDefaultFilter = "info,bfx_core=info,brimcott_framesift_lib=info";
// The environment variable whose value replaces the default filter.
inline constexpr const char* kFilterVariable = "SPDLOG_LEVEL";

// Parses "level,target=level,..." (the most specific target prefix wins);
// false when the text does not parse, leaving the filter unchanged.
bool set_filter(std::string_view filter_text);
bool enabled(Level level, std::string_view target);

void write(Level level, std::string_view target, std::string_view message, std::vector<Field> fields,
           const std::source_location& where);

inline void trace(std::string_view target, std::string_view message, std::vector<Field> fields = {},
                  const std::source_location& where = std::source_location::current()) {
  write(Level::Trace, target, message, std::move(fields), where);
}
inline void debug(std::string_view target, std::string_view message, std::vector<Field> fields = {},
                  const std::source_location& where = std::source_location::current()) {
  write(Level::Debug, target, message, std::move(fields), where);
}
inline void info(std::string_view target, std::string_view message, std::vector<Field> fields = {},
                 const std::source_location& where = std::source_location::current()) {
  write(Level::Info, target, message, std::move(fields), where);
}
inline void warn(std::string_view target, std::string_view message, std::vector<Field> fields = {},
                 const std::source_location& where = std::source_location::current()) {
  write(Level::Warn, target, message, std::move(fields), where);
}
inline void error(std::string_view target, std::string_view message, std::vector<Field> fields = {},
                  const std::source_location& where = std::source_location::current()) {
  write(Level::Error, target, message, std::move(fields), where);
}

// Keeps the background writer alive and writes the file out once a second,
// so a crash loses at most a second of lines and `tail -f` follows the run;
// dropping it flushes the file.
class Guard {
 public:
  Guard();
  ~Guard();
  Guard(const Guard&) = delete;
  Guard& operator=(const Guard&) = delete;

 private:
  struct Flusher;
  std::unique_ptr<Flusher> flusher_;
};

// Installs the two outputs (standard output and log_dir/brimcott.log.YYYY-MM-DD)
// and the filter from the environment. Returns none when a log is already
// installed (the caller ignores that).
std::unique_ptr<Guard> init(const std::filesystem::path& log_dir);
// The file name of the day's log file for the given local date.
std::string daily_file_name(int year, int month, int day);

// Collects every record written while it lives (all levels), for tests.
class Capture {
 public:
  Capture();
  ~Capture();
  Capture(const Capture&) = delete;
  Capture& operator=(const Capture&) = delete;
  std::vector<Record> records() const;
  // Records with this message (optionally only of this level).
  std::vector<Record> find(std::string_view message) const;
  bool contains(std::string_view message) const { return !find(message).empty(); }

  struct State;

 private:
  std::shared_ptr<State> state_;
};

}  // namespace bfx_core::log
