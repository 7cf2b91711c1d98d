// The module seam: each subsystem of the application layer has one
// `register_<module>(Registry&)` that adds, in one place, its commands, its
// media routes, its pipeline steps, what it provides to lower layers, its
// storage sources, the photo query's filters over its tables and its start-up
// and exit hooks. The module list
// (app/modules.cpp) runs them in order; start-up runs the modules' start
// hooks in that order and the exit runs their exit hooks in the reverse
// order of the modules (a module's own hooks in the order it added them).
//
// A registration that clashes with an earlier one (a command or route kind
// registered twice, a pipeline step slot already filled, a second provider
// of one type, a module name used twice) is refused: the call returns false
// and the refusal is kept in `refusals()`; the program stops at start when
// there is any, as it does for commands.
//
// Threading: registration happens on one thread before the program runs;
// afterwards the registry is read-only and may be read from any thread.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "app/app.hpp"
#include "app/ipc/command_table.hpp"
#include "app/protocol/routes.hpp"
#include "core/catalog/query.hpp"
#include "core/pipeline/engine.hpp"

namespace brimcott_framesift_lib {

// What the storage page needs of a subsystem that can hold files in use or
// run exports. Several subsystems each add one; a function left unset means
// that subsystem has nothing of that kind.
struct StorageSource {
  // True while one of its export jobs runs.
  std::function<bool()> exports_running;
  // The booth event it is running, if any.
  std::function<std::optional<std::string>()> running_booth_event;
  // The projects whose files it is sharing now.
  std::function<bfx_core::Result<std::set<std::int64_t>>()> shared_projects;
};

class Registry {
 public:
  using StartHook = std::function<Status(const App&)>;
  using ExitHook = std::function<void(const App&)>;
  using StepInstaller = std::function<void(bfx_core::pipeline::Services&)>;

  Registry();

  // The module whose registrations follow (the module list calls it).
  bool begin_module(std::string_view name);
  const std::vector<std::string>& modules() const { return modules_; }

  // Commands: the table every command body is added to (table.add as ever).
  ipc::CommandTable& commands() { return *table_; }
  std::shared_ptr<const ipc::CommandTable> command_table() const { return table_; }
  // Gives every command without a body the "not built" answer; after this
  // the table is only read.
  void complete_commands() { table_->complete(); }

  // Media routes.
  template <class T>
  bool route(std::function<protocol::Response(const protocol::RouteContext&, const T&)> handler) {
    return check(routes_.add<T>(std::move(handler)), "media route", type_display_name(typeid(T)));
  }
  template <class T>
  bool default_route(std::function<protocol::Response(const protocol::RouteContext&, const T&)> handler) {
    return check(routes_.add_default<T>(std::move(handler)), "media route", type_display_name(typeid(T)));
  }
  const protocol::Routes& routes() const { return routes_; }

  // Pipeline steps: the installer fills the slots of the engine's services
  // that its module owns; a slot another module filled is refused (and the
  // installer's other slots are not taken either).
  bool step(std::string_view name, StepInstaller install);
  // The engine's services: every step's slots.
  const bfx_core::pipeline::Services& pipeline_services() const { return services_; }

  // What a module provides to lower layers by type (a group ranker, the LUT
  // lookup); one provider per type.
  template <class T>
  bool provide(std::shared_ptr<T> value) {
    return check(provided_.manage(std::move(value)), "provider", type_display_name(typeid(T)));
  }
  template <class T>
  std::shared_ptr<T> provided() const {
    return provided_.get<T>();
  }

  // Storage sources, in registration order.
  void storage(StorageSource source) { storage_.push_back(std::move(source)); }
  const std::vector<StorageSource>& storage_sources() const { return storage_; }

  // The photo query's filters over the module's tables: its sections, query
  // keys and sorts with their joins. One that clashes with an earlier one (a
  // word answered twice, a join alias joined with another text, ...) is refused.
  bool library_filter(bfx_core::catalog::photos::LibraryFilter filter);
  bool library_filters(std::vector<bfx_core::catalog::photos::LibraryFilter> filters);
  // Makes the library from every registered filter (the module list calls it
  // once every module is in); afterwards it is only read.
  void complete_library();
  // The photo query over every registered filter, in registration order.
  const bfx_core::catalog::photos::Library& library() const;

  // Start-up and exit hooks of the current module.
  void on_start(std::string name, StartHook hook);
  void on_exit(std::string name, ExitHook hook);
  // The start hooks in order; the first failure ends the start (its hook's
  // name is logged) and is returned.
  Status start(const App& app) const;
  // The exit hooks, the modules in reverse order.
  void exit(const App& app) const;
  // "module/hook" names in the order start and exit run them.
  std::vector<std::string> start_order() const;
  std::vector<std::string> exit_order() const;

  const std::vector<std::string>& refusals() const { return refusals_; }

 private:
  template <class Hook>
  struct Named {
    std::size_t module = 0;
    std::string name;
    Hook hook;
  };
  bool check(bool ok, std::string_view what, std::string_view which);
  std::string current() const { return modules_.empty() ? std::string("(none)") : modules_.back(); }

  std::shared_ptr<ipc::CommandTable> table_;
  protocol::Routes routes_;
  bfx_core::pipeline::Services services_;
  std::vector<std::pair<std::string, std::string>> step_slots_;  // slot, step that filled it
  StateStore provided_;
  std::vector<StorageSource> storage_;
  std::vector<bfx_core::catalog::photos::LibraryFilter> library_filters_;
  std::shared_ptr<const bfx_core::catalog::photos::Library> library_;
  std::vector<Named<StartHook>> start_;
  std::vector<Named<ExitHook>> exit_;
  std::vector<std::string> modules_;
  std::vector<std::string> refusals_;
};

// The registry of the running program (managed by type); every module of
// the module list registered. Tests that run without the program get one
// made from the module list too.
std::shared_ptr<const Registry> registry_of(const App& app);

}  // namespace brimcott_framesift_lib
