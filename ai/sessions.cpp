/*
 * Hands out inference sessions per model, keeps a limited number of them for reuse, and settles
 * whether the image encoder runs on the CPU or the accelerator. A request takes a stored session
 * when it can; otherwise the model file is checked and a new session loaded. While the encoder is
 * undecided and the GPU is allowed, timed runs a trial that lends CPU and accelerated sessions in
 * turn, and the caller reports the runs to record, which ends the trial through choose and
 * remember. The trial lock may be held while the store and provider locks are taken, so code
 * holding either of those must not enter timed or record.
 */
#include "ai/sessions.hpp"

#include <sys/utsname.h>

#include <algorithm>
#include <condition_variable>
#include <numeric>

#include "ai/provision.hpp"
#include "core/log.hpp"
#include "core/util/cpu.hpp"
#include "core/util/file.hpp"

namespace bfx_ai::runtime {

namespace fs = std::filesystem;

namespace {

constexpr std::string_view kSessionsTarget = "bfx_ai::runtime";

// Shared by all models and all Sessions objects in the process; only its remainder by the list
// size matters, so wrapping around is harmless.
std::atomic<std::uint64_t> g_turn{0};

// An empty list gives 0 / 1 = 0 instead of a division by zero.
double mean(const std::vector<double>& v) {
  const double sum = std::accumulate(v.begin(), v.end(), 0.0);
  return sum / static_cast<double>(std::max<std::size_t>(v.size(), 1));
}

// The provider memory is two short lines; anything larger is not ours.
constexpr std::size_t kChoiceCap = 4096;

// A read failure becomes nullopt, which timed treats as nothing remembered.
std::optional<std::string> read_text(const fs::path& path) {
  auto text = bfx_core::util::read_regular(path, kChoiceCap);
  if (!text) return std::nullopt;
  return std::move(*text);
}

std::string trim(std::string_view s) {
  const auto ws = [](char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; };
  while (!s.empty() && ws(s.front())) s.remove_prefix(1);
  while (!s.empty() && ws(s.back())) s.remove_suffix(1);
  return std::string(s);
}

}  // namespace

std::string_view provider_text(Provider provider) { return provider == Provider::CoreMl ? "coreml" : "cpu"; }

// With two or more samples on both sides the lower mean wins, and a tie goes to the CPU. With
// fewer, one side must be more than 1.5 times slower: 0.30 s on the CPU against 0.10 s picks Core
// ML, while 0.12 s against 0.10 s stays undecided.
std::optional<Provider> faster(const std::vector<double>& cpu, const std::vector<double>& coreml) {
  if (cpu.empty() || coreml.empty()) return std::nullopt;
  const double c = mean(cpu);
  const double m = mean(coreml);
  if (cpu.size() >= 2 && coreml.size() >= 2) return c > m ? Provider::CoreMl : Provider::Cpu;
  if (c > 1.5 * m || m > 1.5 * c) return c > m ? Provider::CoreMl : Provider::Cpu;
  return std::nullopt;
}

const std::string& system_version() {
  static const std::string version = [] {
    struct utsname u {};
    if (::uname(&u) != 0) return std::string("linux");
    std::string release = trim(u.release);
    return release.empty() ? std::string("linux") : release;
  }();
  return version;
}

Sizing Sizing::for_threads(std::size_t n) {
  Sizing s;
  // Splits the processors between the threads inside one encoder run and the pool's workers: n = 4
  // gives 2 and 2, n = 10 gives 4 and 6. For n of 0 or 1 both are 1.
  s.intra = n < 2 ? 1 : (n < 8 ? static_cast<int>(n / 2) : 4);
  const auto intra = static_cast<std::size_t>(s.intra);
  s.pool = intra < n ? std::min<std::size_t>(n - intra, 6) : 1;
  return s;
}

std::size_t processor_count() { return std::clamp<std::size_t>(bfx_core::util::usable_processors(), 2, 10); }

// sizing_ reads options_, so options_ must stay declared before it in the class.
Sessions::Sessions(Options options) : options_(std::move(options)), sizing_(Sizing::for_threads(options_.threads)) {
  if (!options_.table) options_.table = registry::ModelTable::builtin();
  auto pool = bfx_core::pipeline::WorkerPool::create("ai", sizing_.pool);
  if (!pool) pool = bfx_core::pipeline::WorkerPool::create("ai", 1);
  // Without any pool the face work runs on the calling thread.
  if (pool) pool_ = std::move(*pool);
}

Sessions::~Sessions() = default;

// The encoder has one stored session. The other models may have one per pool worker plus one for a
// thread outside the pool.
std::size_t Sessions::limit(ModelId model) const { return model == ModelId::ImageEmbedding ? 1 : sizing_.pool + 1; }

AiResult<MadeSession> Sessions::create(ModelId model, bool want_accelerated) {
  const registry::ModelEntry& entry = table().entry(model);
  // The file is checked before every load, so a model removed or damaged since the last load is
  // reported as such and not as an inference failure.
  switch (provision::verify(options_.models_dir, entry)) {
    case provision::ModelState::Missing:
      return std::unexpected(AiError::model_missing(entry.title));
    case provision::ModelState::Corrupt:
      return std::unexpected(AiError::model_corrupt(entry.title));
    case provision::ModelState::Installed:
      break;
  }
  const fs::path file = provision::model_path(options_.models_dir, entry);
  // The single encoder session gets several threads. The other models run several sessions side by
  // side, so each of those gets one.
  const int threads = model == ModelId::ImageEmbedding ? sizing_.intra : 1;
  if (want_accelerated && options_.accelerated) return options_.accelerated(model, file, threads);
  auto made = Session::create(file, threads, want_accelerated);
  if (!made) return std::unexpected(AiError::inference(entry.title + ": " + made.error()));
  if (made->coreml_error) {
    bfx_core::log::warn(kSessionsTarget, "Core ML unavailable; using CPU", {{"error", *made->coreml_error}});
  }
  auto shared = std::make_shared<SharedSession>();
  shared->session = std::move(made->session);
  return MadeSession{std::move(shared), made->coreml};
}

AiResult<std::shared_ptr<SharedSession>> Sessions::get(ModelId model) { return get_with(model, std::nullopt); }

AiResult<std::shared_ptr<SharedSession>> Sessions::get_with(ModelId model, std::optional<Provider> forced) {
  {
    std::lock_guard store(store_mutex_);
    auto& list = store_[model];
    if (!list.empty()) {
      // Read before the loop, but still true after it, because the store lock is held throughout.
      bool make_more = list.size() < limit(model);
      for (const auto& s : list) {
        // A free session now; the caller locks it for its run (it may lose a race and wait).
        if (s->mutex.try_lock()) {
          s->mutex.unlock();
          return s;
        }
      }
      // The list is full and every session was busy, so callers are spread over the list in turn
      // and wait on the mutex of the one they get.
      if (!make_more) return list[g_turn.fetch_add(1) % list.size()];
    }
  }
  Provider provider = Provider::Cpu;
  if (forced) {
    provider = *forced;
  } else {
    std::unique_lock providers(providers_mutex_);
    auto it = providers_.find(model);
    if (it == providers_.end() && model == ModelId::ImageEmbedding && options_.gpu) {
      // timed locks providers_mutex_ itself through provider(), and that mutex is not recursive,
      // so it has to be released first.
      providers.unlock();
      auto t = timed(model);
      if (!t) return std::unexpected(t.error());
      return t->first;
    }
    if (it != providers_.end()) provider = it->second;
  }
  // Loading happens with neither the store nor the provider lock held, so a slow load does not
  // hold up requests for other models.
  auto made = create(model, provider == Provider::CoreMl);
  if (!made) return std::unexpected(made.error());
  std::lock_guard store(store_mutex_);
  auto& list = store_[model];
  // Two callers may both find room and load at the same time. A session that no longer fits is
  // still returned, but not stored, and goes away with its last holder.
  if (list.size() < limit(model)) list.push_back(made->session);
  std::lock_guard providers(providers_mutex_);
  // try_emplace leaves a provider that was settled in the meantime as it is.
  providers_.try_emplace(model, provider);
  return made->session;
}

// Also returns the provider, which the caller must hand back to record together with the time of
// the run.
AiResult<std::pair<std::shared_ptr<SharedSession>, Provider>> Sessions::timed(ModelId model) {
  auto fixed = provider(model);
  if (model != ModelId::ImageEmbedding || !options_.gpu || fixed) {
    const Provider p = fixed.value_or(Provider::Cpu);
    // A forced provider keeps get_with from calling back into timed.
    auto s = get_with(model, p);
    if (!s) return std::unexpected(s.error());
    return std::pair{*s, p};
  }
  // Held while the trial's sessions are made, so two callers cannot both start a trial for the
  // same model.
  std::lock_guard trials(trials_mutex_);
  if (!trials_.contains(model)) {
    // A remembered choice for this very model file, runtime and system skips the trial.
    auto [file, fingerprint] = choice_file(model);
    if (auto text = read_text(file)) {
      const std::string trimmed = trim(*text);
      const auto nl = trimmed.find('\n');
      // The text must be the current fingerprint, a newline, then cpu or coreml. Any other content
      // falls through to a new trial.
      if (nl != std::string::npos && trimmed.substr(0, nl) == fingerprint) {
        const std::string word = trimmed.substr(nl + 1);
        if (word == "cpu" || word == "coreml") {
          const Provider p = word == "cpu" ? Provider::Cpu : Provider::CoreMl;
          {
            std::lock_guard providers(providers_mutex_);
            providers_.try_emplace(model, p);
          }
          auto s = get_with(model, p);
          if (!s) return std::unexpected(s.error());
          return std::pair{*s, p};
        }
      }
    }
    // Made before the trial is entered in the map, so a failure here leaves no half-started trial
    // and the next call tries again.
    auto cpu = create(model, false);
    if (!cpu) return std::unexpected(cpu.error());
    Trial fresh;
    fresh.cpu_session = cpu->session;
    trials_[model] = std::move(fresh);
  }
  Trial& trial = trials_[model];
  // The counts rise when a session is lent, not when its time arrives. Starting from 0 and 0, the
  // order is CPU, Core ML, CPU, Core ML and so on.
  if (trial.coreml_count < trial.cpu_count) {
    if (!trial.coreml_session) {
      auto acc = create(model, true);
      if (!acc || !acc->accelerated) {
        // No accelerator here: the CPU stays, and is remembered.
        auto session = trial.cpu_session;
        // This ends the life of trial, which is why its session was copied out first.
        trials_.erase(model);
        choose(model, Provider::Cpu, session);
        remember(model, Provider::Cpu);
        return std::pair{session, Provider::Cpu};
      }
      trial.coreml_session = acc->session;
    }
    ++trial.coreml_count;
    return std::pair{trial.coreml_session, Provider::CoreMl};
  }
  ++trial.cpu_count;
  return std::pair{trial.cpu_session, Provider::Cpu};
}

// Times that arrive after the trial has ended, or for a model that has none, are dropped. In a
// strictly sequential trial, runs 1 and 2 are not counted, runs 3 and 4 give one sample each, and
// runs 5 and 6 bring both to two, which forces a decision.
void Sessions::record(ModelId model, Provider provider, double seconds) {
  std::lock_guard trials(trials_mutex_);
  auto it = trials_.find(model);
  if (it == trials_.end()) return;
  Trial& trial = it->second;
  // The first run on each provider loads and compiles the model: never counted.
  if (provider == Provider::Cpu && trial.cpu_count > 1) trial.cpu.push_back(seconds);
  if (provider == Provider::CoreMl && trial.coreml_count > 1) trial.coreml.push_back(seconds);
  auto chosen = faster(trial.cpu, trial.coreml);
  if (!chosen) return;
  bfx_core::log::info(kSessionsTarget, "chose where the model runs",
                      {{"model", registry::json_name(model)},
                       {"cpu_ms", mean(trial.cpu) * 1000.0},
                       {"coreml_ms", mean(trial.coreml) * 1000.0},
                       {"chosen", provider_text(*chosen)}});
  // Copied before the erase, which destroys the trial that trial refers to.
  auto session = *chosen == Provider::Cpu ? trial.cpu_session : trial.coreml_session;
  trials_.erase(it);
  choose(model, *chosen, std::move(session));
  remember(model, *chosen);
}

void Sessions::choose(ModelId model, Provider provider, std::shared_ptr<SharedSession> session) {
  {
    std::lock_guard store(store_mutex_);
    // Replaces the whole list with the chosen session. Callers still running on a dropped one keep
    // it alive through their shared_ptr.
    store_[model] = {std::move(session)};
  }
  std::lock_guard providers(providers_mutex_);
  providers_[model] = provider;
}

// A failed write is only logged: the choice still holds in this object, but a later start may have
// to time the model again.
void Sessions::remember(ModelId model, Provider provider) {
  auto [file, fingerprint] = choice_file(model);
  const std::string text = fmt::format("{}\n{}\n", fingerprint, provider_text(provider));
  if (auto written = bfx_core::util::write_file(file, text); !written) {
    bfx_core::log::warn(kSessionsTarget, "could not keep where the model runs",
                        {{"error", written.error().source().text()}, {"file", file}});
  }
}

// The fingerprint joins the model digest, the loaded runtime library's stamp and the kernel
// release, so a change in any of them makes the remembered choice void.
std::pair<fs::path, std::string> Sessions::choice_file(ModelId model) const {
  const registry::ModelEntry& entry = table().entry(model);
  std::string library;
  if (auto path = loaded_path()) library = provision::stamp(*path).value_or("");
  return {provision::provider_path(options_.models_dir, entry),
          fmt::format("{}|{}|{}", entry.sha256, library, system_version())};
}

// Empty until a first session has been stored through get_with or a choice has been made, and so
// also during a trial.
std::optional<Provider> Sessions::provider(ModelId model) const {
  std::lock_guard providers(providers_mutex_);
  auto it = providers_.find(model);
  if (it == providers_.end()) return std::nullopt;
  return it->second;
}

bool Sessions::measuring(ModelId model) const {
  std::lock_guard trials(trials_mutex_);
  return trials_.contains(model);
}

void Sessions::run_all(std::vector<std::function<void()>> jobs) {
  if (!pool_ || jobs.size() <= 1) {
    for (auto& job : jobs) job();
    return;
  }
  std::mutex mutex;
  std::condition_variable done;
  std::size_t left = jobs.size();
  for (auto& job : jobs) {
    // The jobs capture this function's locals by reference, so it must not return before the last
    // one has counted down.
    pool_->submit([&, job = std::move(job)] {
      try {
        job();
      } catch (...) {
        // A job records its own outcome; an escaped exception only must not hang the wait.
      }
      std::lock_guard lock(mutex);
      // Notifying under the mutex keeps the waiter from returning and destroying done while
      // notify_all is still using it.
      if (--left == 0) done.notify_all();
    });
  }
  std::unique_lock lock(mutex);
  done.wait(lock, [&] { return left == 0; });
}

}  // namespace bfx_ai::runtime
