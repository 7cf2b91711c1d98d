// Every event the back end sends the windows, with its payload's type, made
// from the declarations of the modules that send them: the front end's
// `Events` map is written from this list.
#pragma once

#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "app/event.hpp"
#include "app/ipc/describe.hpp"
#include "app/ipc/error_record.hpp"
#include "app/jobs.hpp"

namespace brimcott_framesift_lib::ipc {

struct EventShape {
  std::string_view name;
  std::string (*payload)(describe::Records&);
};

// The shape of an event its sender declares (app/event.hpp): its payload's
// type, or what its codec says.
template <class Payload, class Codec>
constexpr EventShape shape(const Event<Payload, Codec>& event) {
  if constexpr (std::is_void_v<Codec>) {
    return {event.name, [](describe::Records& records) { return describe::ts<Payload>(records); }};
  } else {
    return {event.name, &Codec::ts};
  }
}

// The events of a job that reports through its `JobReporter` under its
// `JobEvent`: {type: "progress", jobId, progress: Progress}, then {type:
// "finished", jobId, ...the fields of Finished} or {type: "failed", jobId,
// error: the error's record}.
template <class Progress, class Finished>
constexpr EventShape shape(const JobEvent<Progress, Finished>& event) {
  return {event.name, [](describe::Records& records) {
            // The envelope JobReporter writes (app/jobs.cpp), once for every job.
            records.add_alias("JobEvent<P, F, E>", [] {
              return std::string(R"({ type: "progress"; jobId: number; progress: P } | )"
                                 R"(({ type: "finished"; jobId: number } & F) | )"
                                 R"({ type: "failed"; jobId: number; error: E })");
            });
            const std::string progress = describe::ts<Progress>(records);
            const std::string error = describe::ts<ErrorRecord>(records);
            if constexpr (std::is_void_v<Finished>) {
              return "JobEvent<" + progress + ", {}, " + error + ">";
            } else {
              return "JobEvent<" + progress + ", " + describe::ts<Finished>(records) + ", " + error + ">";
            }
          }};
}

// A payload that is one of several records, told apart by the word under
// "type" (`json::tagged`): ({ type: "<word>" } & <its record>) | ...
template <class V, const auto& words>
std::string tagged_ts(describe::Records& records) {
  std::string out;
  std::size_t at = 0;
  auto one = [&]<class A>(A*) {
    out += (at ? " | " : "") + ("({ type: \"" + std::string(words[at]) + "\" } & ") + describe::ts<A>(records) + ")";
    ++at;
  };
  [&]<class... A>(std::variant<A...>*) { (one(static_cast<A*>(nullptr)), ...); }(static_cast<V*>(nullptr));
  return out;
}

// Every event the sending modules declare.
std::span<const EventShape> events();

}  // namespace brimcott_framesift_lib::ipc
