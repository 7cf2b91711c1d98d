// The status the settings page shows: the runtime and each model's state.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "core/json.hpp"
#include "core/pipeline/engine.hpp"

namespace bfx_ai {

// One model's line on the settings page.
struct AiModelStatus {
  // Held as a plain string, but written through ModelIdWord in the table below.
  std::string id;
  std::string name;
  std::string purpose;
  std::string license;
  std::optional<std::string> attribution;
  bool optional = false;
  std::uint64_t bytes = 0;
  // Empty when no download address is known.
  std::string url;
  std::string state;
  // The return type is deduced, so the definition below must come before any use.
  static constexpr auto json_table();
};

constexpr auto AiModelStatus::json_table() {
  using M = AiModelStatus;
  using bfx_core::json::field;
  // The order of the fields is the order of the JSON keys, which the runtime test compares
  // exactly; a new field has to be added there too.
  return bfx_core::json::table<M>(
      "AiModelStatus", field<bfx_core::json::As<bfx_core::pipeline::ModelIdWord>>("id", &M::id),
      field("name", &M::name), field("purpose", &M::purpose), field("license", &M::license),
      field("attribution", &M::attribution), field("optional", &M::optional), field("bytes", &M::bytes),
      field("url", &M::url), field("state", &M::state).ts("\"missing\" | \"installed\" | \"corrupt\""));
}

// The status reply: keys in the settings page's order.
struct AiStatus {
  bool runtime_available = false;
  std::optional<std::string> runtime_path;
  std::optional<std::string> runtime_error;
  bool gpu_requested = false;
  // Text for display, such as "CPU" or the notice that a trial is running, and null while nothing
  // is decided or being timed.
  std::optional<std::string> provider;
  std::vector<AiModelStatus> models;
  // Optional models do not count: the detector, landmarks and encoder being installed is enough
  // for true.
  bool ready = false;
  static constexpr auto json_table();
};

constexpr auto AiStatus::json_table() {
  using S = AiStatus;
  using bfx_core::json::field;
  return bfx_core::json::table<S>("AiStatus", field("runtimeAvailable", &S::runtime_available),
                                  field("runtimePath", &S::runtime_path), field("runtimeError", &S::runtime_error),
                                  field("gpuRequested", &S::gpu_requested), field("provider", &S::provider),
                                  field("models", &S::models), field("ready", &S::ready));
}

}  // namespace bfx_ai
