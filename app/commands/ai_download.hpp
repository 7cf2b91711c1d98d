// The events of model downloads ("ai-download"): numbered jobs the window
// follows by model.
#pragma once

#include <cstdint>
#include <string>

#include "app/jobs.hpp"
#include "core/json.hpp"
#include "core/pipeline/engine.hpp"

namespace brimcott_framesift_lib::commands {

// Each report names its model
// (the window follows a download by model): the bytes so far, then whether
// the download ended by a cancel or installed the model.
struct AiDownloadProgress {
  std::string model;  // the model's word
  std::uint64_t done = 0;
  std::uint64_t total = 0;
  static constexpr auto json_table();
};
constexpr auto AiDownloadProgress::json_table() {
  namespace json = bfx_core::json;
  using D = AiDownloadProgress;
  return json::table<D>("AiDownloadProgress",
                        json::field<json::As<bfx_core::pipeline::ModelIdWord>>("model", &D::model),
                        json::field("done", &D::done), json::field("total", &D::total));
}
struct AiDownloadFinished {
  std::string model;
  bool cancelled = false;
  static constexpr auto json_table();
};
constexpr auto AiDownloadFinished::json_table() {
  namespace json = bfx_core::json;
  using D = AiDownloadFinished;
  return json::table<D>("AiDownloadFinished",
                        json::field<json::As<bfx_core::pipeline::ModelIdWord>>("model", &D::model),
                        json::field("cancelled", &D::cancelled));
}

inline constexpr JobEvent<AiDownloadProgress, AiDownloadFinished> kAiDownloadEvent{"ai-download"};

}  // namespace brimcott_framesift_lib::commands
