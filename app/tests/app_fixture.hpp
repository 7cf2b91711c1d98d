// An application over a fake host, a temporary home and catalog, and a way to
// call commands through the real handler and wait for their replies.
#pragma once

#include <chrono>
#include <future>
#include <memory>
#include <string>

#include "app/app.hpp"
#include "app/ipc/handler.hpp"
#include "app/splash.hpp"
#include "app/state.hpp"
#include "app/tests/fake_engine.hpp"
#include "app/tests/fake_host.hpp"
#include "core/tests/test_support.hpp"

namespace bfx_test {

struct AppFixture {
  TempDir home;
  std::shared_ptr<FakeHost> host = std::make_shared<FakeHost>();
  std::shared_ptr<brimcott_framesift_lib::Runtime> runtime = std::make_shared<brimcott_framesift_lib::Runtime>(2, 4);
  brimcott_framesift_lib::App app{host, runtime};
  std::shared_ptr<FakeEngine> engine = std::make_shared<FakeEngine>();
  std::shared_ptr<brimcott_framesift_lib::state::AppState> state;
  std::shared_ptr<brimcott_framesift_lib::ipc::Handler> handler;

  // with_state: register AppState over a new catalog in the temporary home.
  explicit AppFixture(bool with_state = true) {
    app.states().manage(std::make_shared<brimcott_framesift_lib::splash::Splash>());
    if (with_state) {
      state = std::make_shared<brimcott_framesift_lib::state::AppState>();
      state->data_dir = home / "data";
      state->cache_dir = home / "cache";
      state->models_dir = state->data_dir / "models";
      state->log_dir = home / "logs";
      auto db = bfx_core::db::Database::open(state->data_dir / "catalog.db");
      if (!db) throw std::runtime_error(db.error().to_string());
      state->db = *db;
      state->engine = engine;
      app.states().manage(state);
    }
    handler = brimcott_framesift_lib::ipc::make_handler(app);
  }
  ~AppFixture() {
    app.begin_exit();
    runtime->shutdown();
    app.states().clear();
  }

  struct Answer {
    bool handled = true;  // false: the name is not in the table
    bool ok = false;
    bfx_core::json::Json value;
  };

  // Calls a command the way a web view does (on the main thread) and waits for its reply.
  Answer call_from(std::string window, std::string command,
                   bfx_core::json::Json args = bfx_core::json::Json::object()) {
    auto promise = std::make_shared<std::promise<Answer>>();
    auto future = promise->get_future();
    bool handled = true;
    host->on_main([&] {
      brimcott_framesift_lib::ipc::Request request;
      request.command = std::move(command);
      request.window = std::move(window);
      request.args = std::move(args);
      request.responder = brimcott_framesift_lib::ipc::Responder([promise](brimcott_framesift_lib::ipc::Reply reply) {
        promise->set_value({true, reply.ok, reply.value});
      });
      handled = handler->handle(std::move(request));
    });
    if (!handled) return Answer{false, false, nullptr};
    if (future.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      throw std::runtime_error("no reply");
    }
    return future.get();
  }
  Answer call(std::string command, bfx_core::json::Json args = bfx_core::json::Json::object()) {
    return call_from("main", std::move(command), std::move(args));
  }
};

// The message of an answer's error, as `error_message` of a headless reply.
inline std::string error_message(const AppFixture::Answer& answer) {
  if (!answer.ok && answer.value.is_string()) return answer.value.get<std::string>();
  if (answer.ok || !answer.value.is_object() || !answer.value.contains("message")) {
    return "(no error message) " + bfx_core::json::dump(answer.value);
  }
  return answer.value["message"].get<std::string>();
}

}  // namespace bfx_test
