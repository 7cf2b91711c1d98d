// Every inference session of one AI configuration, the AI worker pool, and
// where each model runs (CPU, or the Core ML provider where the runtime has
// one): the image encoder is timed on both when the GPU is allowed, the
// faster stays, and the choice is remembered next to the model file.
//
// Threading: three mutexes (session store, provider map, trial map; store
// before providers, never the reverse); no mutex is held while a session is
// made, except the trial map's while the trial's own sessions are made. A
// session is used by one caller at a time through its own mutex.
#pragma once

#include <atomic>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "ai/ort.hpp"
#include "ai/registry.hpp"
#include "core/pipeline/pool.hpp"

namespace bfx_ai::runtime {

enum class Provider : std::uint8_t { Cpu, CoreMl };
std::string_view provider_text(Provider provider);  // "cpu", "coreml"

// cpu, coreml, or none (undecided) from the seconds per image of each.
std::optional<Provider> faster(const std::vector<double>& cpu, const std::vector<double>& coreml);

// The kernel release (uname), computed once per process; "linux" when unknown.
const std::string& system_version();

struct SharedSession {
  std::mutex mutex;
  std::unique_ptr<Session> session;
};

// A new session and whether it runs on the accelerated provider.
struct MadeSession {
  std::shared_ptr<SharedSession> session;
  bool accelerated = false;
};

// Makes a session of a model file on the accelerated provider (tests give a
// fake accelerator). The default adds the Core ML provider, which this
// platform's runtime does not have.
using AcceleratedFactory =
    std::function<AiResult<MadeSession>(ModelId, const std::filesystem::path& file, int threads)>;

struct Sizing {
  int intra = 1;
  std::size_t pool = 1;
  static Sizing for_threads(std::size_t n);
};

// The processor count the AI sizes itself for: the processors this process
// may run on (its affinity mask, as under taskset or in a container), 2 to 10.
std::size_t processor_count();

class Sessions {
 public:
  struct Options {
    std::filesystem::path models_dir;
    bool gpu = false;
    std::size_t threads = 4;
    std::shared_ptr<const registry::ModelTable> table;
    AcceleratedFactory accelerated;  // empty: the Core ML provider
  };
  explicit Sessions(Options options);
  ~Sessions();
  Sessions(const Sessions&) = delete;
  Sessions& operator=(const Sessions&) = delete;

  AiResult<std::shared_ptr<SharedSession>> get(ModelId model);
  AiResult<std::pair<std::shared_ptr<SharedSession>, Provider>> timed(ModelId model);
  void record(ModelId model, Provider provider, double seconds_per_image);
  AiResult<MadeSession> create(ModelId model, bool want_accelerated);
  void choose(ModelId model, Provider provider, std::shared_ptr<SharedSession> session);
  void remember(ModelId model, Provider provider);
  // The memory file and the fingerprint it must begin with.
  std::pair<std::filesystem::path, std::string> choice_file(ModelId model) const;
  std::optional<Provider> provider(ModelId model) const;
  bool measuring(ModelId model) const;

  const Sizing& sizing() const { return sizing_; }
  const registry::ModelTable& table() const { return *options_.table; }
  const std::filesystem::path& models_dir() const { return options_.models_dir; }
  bool gpu() const { return options_.gpu; }
  // Runs every job (on the AI pool when there is one, else on the caller)
  // and returns when all have ended.
  void run_all(std::vector<std::function<void()>> jobs);
  // Size of the AI pool (0 when the pool could not be made).
  std::size_t pool_size() const { return pool_ ? pool_->size() : 0; }

 private:
  struct Trial {
    std::vector<double> cpu;
    std::vector<double> coreml;
    std::shared_ptr<SharedSession> cpu_session;
    std::shared_ptr<SharedSession> coreml_session;
    std::uint64_t cpu_count = 0;
    std::uint64_t coreml_count = 0;
  };
  std::size_t limit(ModelId model) const;
  AiResult<std::shared_ptr<SharedSession>> get_with(ModelId model, std::optional<Provider> forced);

  Options options_;
  Sizing sizing_;
  std::shared_ptr<bfx_core::pipeline::WorkerPool> pool_;
  mutable std::mutex store_mutex_;
  std::map<ModelId, std::vector<std::shared_ptr<SharedSession>>> store_;  // guarded by store_mutex_
  mutable std::mutex providers_mutex_;
  std::map<ModelId, Provider> providers_;  // guarded by providers_mutex_
  mutable std::mutex trials_mutex_;
  std::map<ModelId, Trial> trials_;  // guarded by trials_mutex_
};

}  // namespace bfx_ai::runtime
