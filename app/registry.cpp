/*
 * Collects what each module contributes (pipeline steps, library filters, start and exit hooks)
 * and later runs the hooks. A contribution that clashes is turned down with a text in refusals_
 * and a false result, so registration can go on and report several problems together. begin_module
 * has to come before a module's other calls, because hooks are filed under the latest module's
 * index. complete_library belongs after the last filter. Start hooks run in registration order,
 * exit hooks from the last module back to the first.
 */
#include "app/registry.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "app/commands/modules.hpp"
#include "core/log.hpp"

namespace brimcott_framesift_lib {

namespace log = bfx_core::log;
namespace pipeline = bfx_core::pipeline;

namespace {

constexpr std::string_view kRegistryTarget = "brimcott_framesift_lib::registry";

// Every slot of the engine's services, by name. A slot added to the engine
// is added here too, so that two steps cannot fill it unnoticed.
template <class F>
void each_slot(F&& f) {
  // step both checks and copies slots through this list, so a slot left out would also never reach
  // services_.
  f("scan", &pipeline::Services::scan);
  f("thumbnails", &pipeline::Services::thumbnails);
  f("hashing", &pipeline::Services::hashing);
  f("analysis", &pipeline::Services::analysis);
  f("ai", &pipeline::Services::ai);
  f("faces", &pipeline::Services::faces);
  f("grouping_needed", &pipeline::Services::grouping_needed);
  f("record_grouping", &pipeline::Services::record_grouping);
  f("regroup", &pipeline::Services::regroup);
  f("detect_moments", &pipeline::Services::detect_moments);
  f("recognise_people", &pipeline::Services::recognise_people);
  f("refresh_taste", &pipeline::Services::refresh_taste);
}

}  // namespace

Registry::Registry() : table_(std::make_shared<ipc::CommandTable>()) {}

bool Registry::check(bool ok, std::string_view what, std::string_view which) {
  if (!ok) refusals_.push_back(fmt::format("{} `{}` of module `{}` is registered twice", what, which, current()));
  return ok;
}

// On a repeated name the list stays as it was, so hooks added after a false result would be filed
// under the module before it.
bool Registry::begin_module(std::string_view name) {
  if (std::find(modules_.begin(), modules_.end(), name) != modules_.end()) {
    refusals_.push_back(fmt::format("module `{}` is in the module list twice", name));
    return false;
  }
  modules_.emplace_back(name);
  return true;
}

bool Registry::step(std::string_view name, StepInstaller install) {
  // The step fills an empty Services first, which shows what it sets before the shared one is
  // touched. It is taken whole or not at all: if `a` holds scan and `b` fills scan and faces, `b`
  // is refused and faces stays free.
  pipeline::Services fresh;
  install(fresh);
  std::vector<std::string> clashes;
  each_slot([&](std::string_view slot, auto member) {
    if (!(fresh.*member)) return;
    for (const auto& [filled, by] : step_slots_) {
      if (filled == slot) clashes.push_back(fmt::format("{} (filled by `{}`)", slot, by));
    }
  });
  if (!clashes.empty()) {
    for (const auto& clash : clashes) {
      refusals_.push_back(fmt::format("pipeline step `{}` of module `{}` fills slot {}", name, current(), clash));
    }
    return false;
  }
  each_slot([&](std::string_view slot, auto member) {
    if (!(fresh.*member)) return;
    services_.*member = std::move(fresh.*member);
    step_slots_.emplace_back(std::string(slot), std::string(name));
  });
  return true;
}

bool Registry::library_filter(bfx_core::catalog::photos::LibraryFilter filter) {
  if (auto problem = bfx_core::catalog::photos::filter_problem(library_filters_, filter)) {
    refusals_.push_back(fmt::format("library filter of module `{}` refused: {}", current(), *problem));
    return false;
  }
  library_filters_.push_back(std::move(filter));
  return true;
}

bool Registry::library_filters(std::vector<bfx_core::catalog::photos::LibraryFilter> filters) {
  bool all = true;
  // The call stands before `&& all` so that it runs even after a refusal. With the second of three
  // filters refused, the third is still tried and the result is false.
  for (auto& filter : filters) all = library_filter(std::move(filter)) && all;
  return all;
}

void Registry::complete_library() {
  library_ = std::make_shared<const bfx_core::catalog::photos::Library>(std::move(library_filters_));
  // Clearing leaves a known empty list after the move. A second call would therefore replace the
  // library with one built only from filters added since.
  library_filters_.clear();
}

const bfx_core::catalog::photos::Library& Registry::library() const {
  // A registry nobody completed answers no section, key or sort.
  static const bfx_core::catalog::photos::Library none({});
  return library_ ? *library_ : none;
}

void Registry::on_start(std::string name, StartHook hook) {
  // The index ties the hook to the latest module. The test for an empty list keeps size() - 1 from
  // wrapping round.
  start_.push_back({modules_.empty() ? 0 : modules_.size() - 1, std::move(name), std::move(hook)});
}

void Registry::on_exit(std::string name, ExitHook hook) {
  exit_.push_back({modules_.empty() ? 0 : modules_.size() - 1, std::move(name), std::move(hook)});
}

std::vector<std::string> Registry::start_order() const {
  std::vector<std::string> out;
  for (const auto& h : start_) out.push_back(modules_.at(h.module) + "/" + h.name);
  return out;
}

std::vector<std::string> Registry::exit_order() const {
  std::vector<const Named<ExitHook>*> hooks;
  for (const auto& h : exit_) hooks.push_back(&h);
  // Sorting by module index alone, and stably, keeps a module's own hooks in the order they were
  // added: A with a1 and a2, then B with b1, gives b1, a1, a2.
  std::stable_sort(hooks.begin(), hooks.end(), [](const auto* a, const auto* b) { return a->module > b->module; });
  std::vector<std::string> out;
  for (const auto* h : hooks) out.push_back(modules_.at(h->module) + "/" + h->name);
  return out;
}

// Stops at the first hook that fails and returns its error. Hooks that already ran are not undone
// here.
Status Registry::start(const App& app) const {
  for (const auto& h : start_) {
    if (auto started = h.hook(app); !started) {
      log::warn(kRegistryTarget, "start-up failed", {{"module", modules_.at(h.module)}, {"step", h.name}});
      return started;
    }
  }
  return {};
}

void Registry::exit(const App& app) const {
  std::vector<const Named<ExitHook>*> hooks;
  for (const auto& h : exit_) hooks.push_back(&h);
  // The same ordering as in exit_order, so a change to one must be made in the other. Hooks run
  // whether or not start got as far as their module.
  std::stable_sort(hooks.begin(), hooks.end(), [](const auto* a, const auto* b) { return a->module > b->module; });
  for (const auto* h : hooks) h->hook(app);
}

std::shared_ptr<const Registry> registry_of(const App& app) {
  if (auto managed = app.state<Registry>()) return managed;
  // Built on the first call without a managed registry, then kept and shared for the rest of the
  // process.
  static const std::shared_ptr<const Registry> standalone = modules::build_registry();
  return standalone;
}

}  // namespace brimcott_framesift_lib
