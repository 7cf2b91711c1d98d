#include "core/log.hpp"

#include <spdlog/async.h>
#include <spdlog/sinks/daily_file_sink.h>
#include <spdlog/sinks/stdout_sinks.h>
#include <spdlog/spdlog.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <ctime>
#include <mutex>
#include <optional>
#include <stop_token>
#include <thread>

#include "core/util/thread.hpp"
#include "core/util/unicode.hpp"

namespace bfx_core::log {

const std::string* Record::field(std::string_view key) const {
  for (const auto& f : fields) {
    if (f.key == key) return &f.value;
  }
  return nullptr;
}

namespace {

struct Directive {
  std::string target;  // empty: the default level
  Level level;
};

struct Filter {
  std::vector<Directive> directives;
  Level fallback = Level::Info;
};

std::optional<Level> parse_level(std::string_view s) {
  const std::string lower = util::ascii_lower(s);
  if (lower == "trace") return Level::Trace;
  if (lower == "debug") return Level::Debug;
  if (lower == "info") return Level::Info;
  if (lower == "warn" || lower == "warning") return Level::Warn;
  if (lower == "error" || lower == "err") return Level::Error;
  if (lower == "off") return Level::Off;
  return std::nullopt;
}

std::optional<Filter> parse_filter(std::string_view filter_text) {
  Filter filter;
  bool any = false;
  while (!filter_text.empty()) {
    const auto comma = filter_text.find(',');
    std::string_view part = filter_text.substr(0, comma);
    filter_text = comma == std::string_view::npos ? std::string_view{} : filter_text.substr(comma + 1);
    while (!part.empty() && part.front() == ' ') part.remove_prefix(1);
    while (!part.empty() && part.back() == ' ') part.remove_suffix(1);
    if (part.empty()) continue;
    const auto eq = part.find('=');
    if (eq == std::string_view::npos) {
      auto level = parse_level(part);
      if (!level) return std::nullopt;
      filter.fallback = *level;
    } else {
      const auto target = part.substr(0, eq);
      auto level = parse_level(part.substr(eq + 1));
      if (target.empty() || !level) return std::nullopt;
      filter.directives.push_back({std::string(target), *level});
    }
    any = true;
  }
  if (!any) return std::nullopt;
  return filter;
}

// A directive applies to its target and to every module below it.
bool covers(std::string_view directive, std::string_view target) {
  if (!target.starts_with(directive)) return false;
  return target.size() == directive.size() || target.substr(directive.size()).starts_with("::");
}

std::mutex g_filter_mutex;
Filter g_filter = *parse_filter(kDefaultFilter);
std::atomic<int> g_captures{0};

std::mutex g_capture_mutex;
std::vector<std::shared_ptr<Capture::State>> g_capture_states;

std::shared_ptr<spdlog::logger> g_logger;  // set by init; guarded by g_logger_mutex
std::mutex g_logger_mutex;

struct DailyName {
  static spdlog::filename_t calc_filename(const spdlog::filename_t& base, const tm& now) {
    return fmt::format("{}.{:04d}-{:02d}-{:02d}", base, now.tm_year + 1900, now.tm_mon + 1, now.tm_mday);
  }
};

spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Trace:
      return spdlog::level::trace;
    case Level::Debug:
      return spdlog::level::debug;
    case Level::Info:
      return spdlog::level::info;
    case Level::Warn:
      return spdlog::level::warn;
    case Level::Error:
      return spdlog::level::err;
    case Level::Off:
      return spdlog::level::off;
  }
  return spdlog::level::info;
}

std::string render(std::string_view target, std::string_view message, const std::vector<Field>& fields) {
  std::string line;
  line.reserve(target.size() + message.size() + 32);
  line.append(target).append(": ").append(message);
  for (const auto& f : fields) {
    line.push_back(' ');
    line.append(f.key).push_back('=');
    const bool plain = !f.value.empty() && f.value.find_first_of(" \"=\n\t") == std::string::npos;
    if (plain) {
      line.append(f.value);
    } else {
      line.append(fmt::format("{:?}", f.value));
    }
  }
  return line;
}

}  // namespace

struct Capture::State {
  mutable std::mutex mutex;
  std::vector<Record> records;
};

bool set_filter(std::string_view filter_text) {
  auto parsed = parse_filter(filter_text);
  if (!parsed) return false;
  std::lock_guard lock(g_filter_mutex);
  g_filter = std::move(*parsed);
  return true;
}

namespace {
bool filter_allows(Level level, std::string_view target) {
  std::lock_guard lock(g_filter_mutex);
  Level threshold = g_filter.fallback;
  std::size_t best = 0;
  for (const auto& d : g_filter.directives) {
    if (d.target.size() >= best && covers(d.target, target)) {
      best = d.target.size();
      threshold = d.level;
    }
  }
  return threshold != Level::Off && level >= threshold;
}
}  // namespace

bool enabled(Level level, std::string_view target) {
  return g_captures.load(std::memory_order_relaxed) > 0 || filter_allows(level, target);
}

void write(Level level, std::string_view target, std::string_view message, std::vector<Field> fields,
           const std::source_location& where) {
  if (g_captures.load(std::memory_order_relaxed) > 0) {
    Record record{level, std::string(target), std::string(message), fields, where.file_name(), where.line()};
    std::lock_guard lock(g_capture_mutex);
    for (const auto& state : g_capture_states) {
      std::lock_guard inner(state->mutex);
      state->records.push_back(record);
    }
  }
  if (!filter_allows(level, target)) return;
  std::shared_ptr<spdlog::logger> logger;
  {
    std::lock_guard lock(g_logger_mutex);
    logger = g_logger;
  }
  const std::string line = render(target, message, fields);
  if (logger) {
    logger->log(spdlog::source_loc{where.file_name(), static_cast<int>(where.line()), where.function_name()},
                to_spdlog(level), "{}", line);
  } else if (level >= Level::Warn) {
    // Before the log is installed (tools and tests), warnings still reach stderr.
    std::fprintf(stderr, "%s\n", line.c_str());
  }
}

namespace {
constexpr std::chrono::seconds kFlushInterval{1};

std::shared_ptr<spdlog::logger> installed_logger() {
  std::lock_guard lock(g_logger_mutex);
  return g_logger;
}
}  // namespace

struct Guard::Flusher {
  std::mutex mutex;
  std::condition_variable_any wake;
  std::jthread thread{[this](std::stop_token stop) {
    util::set_thread_name("bfx-log-flush");
    std::unique_lock lock(mutex);
    // Wakes each interval until asked to stop; the predicate never holds.
    while (!wake.wait_for(lock, stop, kFlushInterval, [] { return false; }) && !stop.stop_requested()) {
      lock.unlock();
      if (auto logger = installed_logger()) logger->flush();
      lock.lock();
    }
  }};
};

Guard::Guard() : flusher_(std::make_unique<Flusher>()) {}

Guard::~Guard() {
  flusher_.reset();  // stops and joins the flusher before the logger goes
  std::shared_ptr<spdlog::logger> logger;
  {
    std::lock_guard lock(g_logger_mutex);
    logger = std::move(g_logger);
  }
  if (logger) logger->flush();
  spdlog::shutdown();
}

std::string daily_file_name(int year, int month, int day) {
  return fmt::format("brimcott.log.{:04d}-{:02d}-{:02d}", year, month, day);
}

std::unique_ptr<Guard> init(const std::filesystem::path& log_dir) {
  std::lock_guard lock(g_logger_mutex);
  if (g_logger) return nullptr;
  const char* env = std::getenv(kFilterVariable);
  if (!env || !set_filter(env)) set_filter(kDefaultFilter);
  try {
    spdlog::init_thread_pool(8192, 1, [] { util::set_thread_name("bfx-log"); });
    auto out = std::make_shared<spdlog::sinks::stdout_sink_mt>();
    auto file = std::make_shared<spdlog::sinks::daily_file_sink<std::mutex, DailyName>>(
        (log_dir / "brimcott.log").string(), 0, 0);
    auto logger = std::make_shared<spdlog::async_logger>("brimcott", spdlog::sinks_init_list{out, file},
                                                         spdlog::thread_pool(), spdlog::async_overflow_policy::block);
    logger->set_level(spdlog::level::trace);
    logger->set_pattern("%Y-%m-%dT%H:%M:%S.%e%z %^%-5l%$ %v");
    // Warnings and errors are written out at once; the rest by the guard's
    // flusher within a second.
    logger->flush_on(spdlog::level::warn);
    g_logger = std::move(logger);
  } catch (const spdlog::spdlog_ex& e) {
    std::fprintf(stderr, "log could not be installed: %s\n", e.what());
    return nullptr;
  }
  return std::make_unique<Guard>();
}

Capture::Capture() : state_(std::make_shared<State>()) {
  std::lock_guard lock(g_capture_mutex);
  g_capture_states.push_back(state_);
  g_captures.fetch_add(1);
}

Capture::~Capture() {
  std::lock_guard lock(g_capture_mutex);
  std::erase(g_capture_states, state_);
  g_captures.fetch_sub(1);
}

std::vector<Record> Capture::records() const {
  std::lock_guard lock(state_->mutex);
  return state_->records;
}

std::vector<Record> Capture::find(std::string_view message) const {
  std::vector<Record> out;
  std::lock_guard lock(state_->mutex);
  for (const auto& r : state_->records) {
    if (r.message == message) out.push_back(r);
  }
  return out;
}

}  // namespace bfx_core::log
