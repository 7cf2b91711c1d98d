// The runtime slot is filled at most once per process, so each case runs in
// a child process of its own and reports back what it saw.
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <functional>

#include "ai/ai_runtime.hpp"
#include "ai/ort.hpp"
#include "ai/tests/twins.hpp"

namespace {

using namespace bfx_ai;
namespace fs = std::filesystem;

// Runs `body` in a child; its text comes back (or the way it died).
std::string in_child(const std::function<std::string()>& body) {
  int pipe_fds[2];
  if (::pipe(pipe_fds) != 0) return "pipe failed";
  // The child starts with a copy of this process's memory, so the body can use variables captured
  // by reference. Whatever it changes, including the environment and the runtime slot, stays in
  // the child.
  const pid_t pid = ::fork();
  if (pid == 0) {
    ::close(pipe_fds[0]);
    // A failed gtest assertion in the child would not reach the parent's results. The bodies
    // therefore return text, and the parent does the checking. The child leaves with _exit, which
    // skips exit handlers and the flushing of stdio buffers inherited from the parent.
    const std::string text = body();
    const ssize_t written = ::write(pipe_fds[1], text.data(), text.size());
    ::_exit(written == static_cast<ssize_t>(text.size()) ? 0 : 1);
  }
  ::close(pipe_fds[1]);
  std::string out;
  char buffer[4096];
  // read returns 0 once no write end is open, which is why the parent closed its own copy first.
  // Draining the pipe before waitpid also keeps a child with much output from blocking on a full
  // pipe while the parent waits for it.
  for (ssize_t n; (n = ::read(pipe_fds[0], buffer, sizeof buffer)) > 0;)
    out.append(buffer, static_cast<std::size_t>(n));
  ::close(pipe_fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  // A crash or a short write adds a marker to the text received so far, so the comparison in the
  // test fails and shows how far the child got.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) return out + " [child failed]";
  return out;
}

// Turns either outcome into one line. On success the value is the path of the loaded library.
std::string shown(const AiResult<std::string>& r) { return r ? "loaded " + *r : r.error().display(); }

TEST(RuntimeSlotTest, NothingFoundIsMissingAndNotCached) {
  bfx_test::TempDir dir;
  const fs::path library = bfx_test::ort_library();
  const auto text = in_child([&] {
    ::unsetenv("ORT_DYLIB_PATH");
    // The system list names a file that does not exist yet. It is created further down to show
    // that an earlier miss did not settle the slot.
    runtime::testing::set_system_candidates(std::vector<fs::path>{dir / "system" / "libonnxruntime.so.1"});
    std::string out = shown(runtime::init({dir / "chosen" / "libonnxruntime.so", "relative/libonnxruntime.so"}));
    // A folder in the variable is passed over.
    ::setenv("ORT_DYLIB_PATH", dir.path().c_str(), 1);
    out += "\n" + shown(runtime::init({}));
    // Installed afterwards into a system folder: found without a restart.
    fs::create_directories(dir / "system");
    fs::copy_file(library, dir / "system" / "libonnxruntime.so.1");
    out += "\n" + shown(runtime::init({}));
    // The slot is filled by now, so asking for another existing library still reports the system
    // path loaded before.
    out += "\n" + shown(runtime::init({library}));
    return out;
  });
  const std::string missing =
      "ONNX Runtime library not found. Install ONNX Runtime, then choose its library file with the Locate button.";
  const std::string loaded = "loaded " + (dir / "system" / "libonnxruntime.so.1").string();
  EXPECT_EQ(text, missing + "\n" + missing + "\n" + loaded + "\n" + loaded);
}

TEST(RuntimeSlotTest, CandidatesComeBeforeTheVariableAndTheSystem) {
  bfx_test::TempDir dir;
  const fs::path library = bfx_test::ort_library();
  const auto text = in_child([&] {
    // The system list holds a good library throughout, so the second lookup shows that the
    // variable wins over it.
    runtime::testing::set_system_candidates(std::vector<fs::path>{library});
    ::setenv("ORT_DYLIB_PATH", "/nonexistent/libonnxruntime.so.1", 1);
    std::string out = runtime::locate({dir / "missing.so", library}).value_or("none").string();
    // The copy has a name of its own, so the returned path tells which source it came from.
    fs::copy_file(library, dir / "from-variable.so");
    ::setenv("ORT_DYLIB_PATH", (dir / "from-variable.so").c_str(), 1);
    out += "\n" + runtime::locate({dir / "missing.so"}).value_or("none").string();
    return out;
  });
  EXPECT_EQ(text, library.string() + "\n" + (dir / "from-variable.so").string());
}

TEST(RuntimeSlotTest, AFileThatIsNoLibraryFailsForTheRestOfTheProcess) {
  bfx_test::TempDir dir;
  std::ofstream(dir / "libonnxruntime.so") << "not a library";
  const auto text = in_child([&] {
    // An empty list keeps a library installed on the machine out of the search.
    runtime::testing::set_system_candidates(std::vector<fs::path>{});
    auto first = runtime::init({dir / "libonnxruntime.so"});
    auto second = runtime::init({bfx_test::ort_library()});
    std::string out = first ? "loaded" : std::string(first.error().kind() == AiError::Kind::RuntimeLoad ? "load" : "?");
    // Unlike a missing library, a failed load is remembered: the second call names a good library
    // and still gets the first error back.
    out += "|" + std::string(second == first ? "same" : "different");
    out += "|" + (first ? std::string() : first.error().display());
    return out;
  });
  EXPECT_TRUE(
      text.starts_with("load|same|could not load ONNX Runtime from " + (dir / "libonnxruntime.so").string() + ": "))
      << text;
}

TEST(RuntimeSlotTest, ALibraryWithoutTheApiEntryPointIsRefused) {
  const auto text = in_child([&] {
    runtime::testing::set_system_candidates(std::vector<fs::path>{});
    // zlib is a genuine shared library, so opening it succeeds and the failure comes from the
    // lookup of the entry point. The test relies on zlib being at this path.
    return shown(runtime::init({"/lib/x86_64-linux-gnu/libz.so.1"}));
  });
  EXPECT_EQ(text,
            "could not load ONNX Runtime from /lib/x86_64-linux-gnu/libz.so.1: the library has no "
            "OrtGetApiBase entry point");
}

TEST(RuntimeSlotTest, TheRealLibraryLoadsOnceAndKeepsItsPath) {
  bfx_test::TempDir dir;
  // A copy gives the same library a second path. The later init asks for the original, and an
  // answer with the copy's path shows that the first load stands.
  fs::copy_file(bfx_test::ort_library(), dir / "libonnxruntime.so.1");
  const auto text = in_child([&] {
    std::string out = shown(runtime::init({dir / "libonnxruntime.so.1"}));
    out += "\n" + shown(runtime::init({bfx_test::ort_library()}));
    out += "\n" + runtime::loaded_path().value_or("none");
    return out;
  });
  const std::string path = (dir / "libonnxruntime.so.1").string();
  EXPECT_EQ(text, "loaded " + path + "\nloaded " + path + "\n" + path);
}

TEST(RuntimeSlotTest, WithoutTheLibraryEveryResultCarriesTheError) {
  bfx_test::TempDir dir;
  const auto text = in_child([&] {
    ::unsetenv("ORT_DYLIB_PATH");
    runtime::testing::set_system_candidates(std::vector<fs::path>{});
    AiConfig config;
    config.models_dir = dir / "models";
    config.runtime_candidates = {dir / "none.so"};
    AiRuntime ai(config);
    std::string out;
    const bfx_core::imaging::RgbPicture p{1, 1, {0, 0, 0}};
    // Three pictures with three results apiece give nine letters. An "M" stands for the
    // missing-runtime error and a "?" for another one, so its position shows which result differs.
    for (const auto& o : ai.analyze_batch({p, p, p})) {
      for (const auto* e : {&o.faces.error(), &o.embedding.error(), &o.aesthetic.error()}) {
        out += e->kind() == AiError::Kind::RuntimeMissing ? "M" : "?";
      }
    }
    out += ai.unusable() == AiError::runtime_missing() ? "|unusable" : "|?";
    const auto ids = ai.face_identities_many({{p, {}}});
    out += !ids[0] && ids[0].error() == AiError::runtime_missing() ? "|ids" : "|?";
    // true asks for the Indonesian wording, which is checked in runtimeError below.
    out += "|" + ai.status(true).dump();
    return out;
  });
  EXPECT_TRUE(text.starts_with("MMMMMMMMM|unusable|ids|")) << text;
  // The markers before the report contain no brace, so the first one found is where the JSON
  // begins.
  const auto status = bfx_core::json::parse(text.substr(text.find('{')));
  ASSERT_TRUE(status.has_value()) << text;
  EXPECT_FALSE((*status)["runtimeAvailable"].get<bool>());
  EXPECT_TRUE((*status)["runtimePath"].is_null());
  EXPECT_EQ((*status)["runtimeError"],
            "Pustaka ONNX Runtime tidak ditemukan. Pasang ONNX Runtime, lalu pilih berkas pustakanya dengan tombol "
            "Pilih lokasi.");
  EXPECT_FALSE((*status)["ready"].get<bool>());
  // The status lists the six models even without a runtime, and reports them as missing because
  // the models folder was never created.
  ASSERT_EQ((*status)["models"].size(), 6u);
  for (const auto& m : (*status)["models"]) EXPECT_EQ(m["state"], "missing");
}

}  // namespace
