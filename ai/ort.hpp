// ONNX Runtime, loaded at run time: the search for the library file, the
// once-only load with the global environment, and the small part of the C API
// the models use (sessions from files, float tensors, runs by name).
//
// The C API is reached through the function table that OrtGetApiBase hands
// out, each entry by its fixed position; no header of the runtime is used.
//
// Threading: `init` may be called from any thread; exactly one caller loads,
// the others wait. The library and its environment stay for the life of the
// process (never unloaded: the runtime's threads outlive any exit order).
// A `Session` is used by one caller at a time (the caller's lock).
#pragma once

#include <cstdint>
#include <expected>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "core/analysis/ai_records.hpp"

namespace bfx_ai {

using AiError = bfx_core::analysis::ai::AiError;
template <class T>
using AiResult = std::expected<T, AiError>;

namespace runtime {

// The C API version the program asks for.
inline constexpr std::uint32_t kApiVersion = 20;

// /usr/local/lib, then /usr/lib/x86_64-linux-gnu, each with
// libonnxruntime.so.1 then libonnxruntime.so.
std::vector<std::filesystem::path> system_candidates();

// The first existing regular file (links followed) among the candidates,
// then ORT_DYLIB_PATH (read on every call), then the system candidates.
// Relative paths are never taken.
std::optional<std::filesystem::path> locate(const std::vector<std::filesystem::path>& candidates);

// Loads the library once per process; the path of the loaded library, or
// RuntimeMissing (not cached) or RuntimeLoad (cached for good).
AiResult<std::string> init(const std::vector<std::filesystem::path>& candidates);

// The loaded library's path, or none (never loads).
std::optional<std::string> loaded_path();

namespace testing {
// Replaces the system candidates (none: the real ones), so a test that wants
// RuntimeMissing does not depend on what this machine has installed.
void set_system_candidates(std::optional<std::vector<std::filesystem::path>> candidates);
}  // namespace testing

// Room for values that the caller writes in full: growing it leaves the new
// values unset instead of first filling them with zeros.
template <class T>
struct UnsetAllocator : std::allocator<T> {
  template <class U>
  struct rebind {
    using other = UnsetAllocator<U>;
  };
  template <class U, class... Args>
  void construct(U* p, Args&&... args) {
    if constexpr (sizeof...(Args) == 0) {
      ::new (static_cast<void*>(p)) U;
    } else {
      ::new (static_cast<void*>(p)) U(std::forward<Args>(args)...);
    }
  }
};

// One float32 input tensor; `resize` leaves the values unset.
struct Input {
  std::vector<float, UnsetAllocator<float>> data;
  std::vector<std::int64_t> shape;
};

// One inference session over a model file.
class Session {
 public:
  // Options: graph optimisation level "all", `intra_threads` intra-op
  // threads, and the Core ML provider when asked. `coreml_added` tells
  // whether that provider could be added; when it could not, the session is
  // made with fresh CPU options and the provider's error is in `coreml_error`.
  struct Made {
    std::unique_ptr<Session> session;
    bool coreml = false;
    std::optional<std::string> coreml_error;
  };
  static std::expected<Made, std::string> create(const std::filesystem::path& model, int intra_threads,
                                                 bool want_coreml);
  ~Session();
  Session(const Session&) = delete;
  Session& operator=(const Session&) = delete;

  const std::vector<std::string>& input_names() const { return inputs_; }
  const std::vector<std::string>& output_names() const { return outputs_; }
  bool has_output(std::string_view name) const;

  // Runs with one input bound by name and returns the named outputs (which
  // must exist) as flat float arrays; the error is the runtime's own text.
  std::expected<std::vector<std::vector<float>>, std::string> run(std::string_view input_name, const Input& input,
                                                                  const std::vector<std::string>& outputs);

 private:
  Session() = default;
  void* session_ = nullptr;  // OrtSession*
  std::vector<std::string> inputs_;
  std::vector<std::string> outputs_;
};

}  // namespace runtime
}  // namespace bfx_ai
