#include "ai/sessions.hpp"

#include <gtest/gtest.h>
#include <sched.h>

#include <algorithm>
#include <fstream>

#include "ai/tests/twins.hpp"
#include "core/log.hpp"

namespace sessions_test {

using namespace bfx_ai;
using runtime::Provider;
namespace fs = std::filesystem;

// A file that cannot be opened reads as an empty string, so the comparison with the expected text
// fails instead of throwing.
std::string read(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

TEST(SessionsTest, SizingFollowsTheThreadCount) {
  struct Case {
    std::size_t n;
    int intra;
    std::size_t pool;
  };
  // From 2 to 10 threads the two numbers add up to n: 7 splits into 3 intra-op threads and a pool
  // of 4. Neither drops below 1, intra stops at 4, and 16 threads give the same split as 10.
  for (const auto& c :
       {Case{1, 1, 1}, Case{2, 1, 1}, Case{4, 2, 2}, Case{7, 3, 4}, Case{8, 4, 4}, Case{10, 4, 6}, Case{16, 4, 6}}) {
    const auto s = runtime::Sizing::for_threads(c.n);
    EXPECT_EQ(s.intra, c.intra) << c.n;
    EXPECT_EQ(s.pool, c.pool) << c.n;
  }
}

TEST(SessionsTest, TheProcessorCountFollowsTheAffinityMask) {
  // The mask is that of the calling thread, so it has to be put back or the tests that follow
  // would run on fewer processors.
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  std::vector<int> allowed;
  for (int cpu = 0; cpu < CPU_SETSIZE; ++cpu) {
    if (CPU_ISSET(cpu, &saved)) allowed.push_back(cpu);
  }
  // The last row below narrows the mask to three processors, taken from those the test may already
  // use.
  if (allowed.size() < 3) GTEST_SKIP() << "this machine lets the test run on fewer than three processors";
  struct Case {
    std::size_t allowed;
    std::size_t count;
  };
  // One allowed processor still counts as two, the lower bound; from there the count follows the
  // mask.
  for (const auto& c : {Case{1, 2}, Case{2, 2}, Case{3, 3}}) {
    cpu_set_t some;
    CPU_ZERO(&some);
    for (std::size_t i = 0; i < c.allowed; ++i) CPU_SET(allowed[i], &some);
    ASSERT_EQ(::sched_setaffinity(0, sizeof some, &some), 0);
    const std::size_t count = runtime::processor_count();
    const auto sizing = runtime::Sizing::for_threads(count);
    // Restored straight after the two readings and before they are checked, so the narrow mask
    // covers nothing else.
    ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
    EXPECT_EQ(count, c.count) << c.allowed;
    if (c.allowed == 2) {
      // Sized for two: one intra-op thread for the encoder beside one face worker.
      EXPECT_EQ(sizing.intra, 1);
      EXPECT_EQ(sizing.pool, 1u);
    }
  }
  // With the full mask back the count is held between 2 and 10: sixteen allowed processors would
  // give 10.
  EXPECT_EQ(runtime::processor_count(), std::clamp<std::size_t>(allowed.size(), 2, 10));
}

TEST(SessionsTest, FasterDecidesEarlyOnlyOnAClearMargin) {
  using V = std::vector<double>;
  struct Case {
    V cpu, coreml;
    std::optional<Provider> chosen;
  };
  // With one time on each side only a wide gap decides: 0.30 against 0.10 does, 0.30 against 0.25
  // does not. With two on each side the small gap is enough. An empty side, or two times against
  // one, leaves the question open.
  const Case cases[] = {
      {{}, {0.1}, std::nullopt},
      {{0.3}, {}, std::nullopt},
      {{0.30}, {0.10}, Provider::CoreMl},
      {{0.10}, {0.30}, Provider::Cpu},
      {{0.30}, {0.25}, std::nullopt},
      {{0.30, 0.30}, {0.25, 0.25}, Provider::CoreMl},
      {{0.25, 0.25}, {0.25, 0.25}, Provider::Cpu},  // a tie keeps the CPU
      {{0.30, 0.30}, {0.25}, std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(runtime::faster(c.cpu, c.coreml), c.chosen);
}

// Each test gets its own fixture and so its own folder. If the runtime cannot be loaded, the fatal
// failure in SetUp keeps the test body from running.
struct SessionsFixture : ::testing::Test {
  void SetUp() override { bfx_test::load_runtime(); }
  bfx_test::TempDir dir;
  fs::path models() const { return dir / "models"; }

  // Four threads mean a pool of 2, which the test of busy sessions counts on. Without a factory,
  // turning gpu on leaves the trial with no accelerator to use.
  runtime::Sessions::Options options(bool gpu, runtime::AcceleratedFactory accelerated = {}) const {
    return {.models_dir = models(),
            .gpu = gpu,
            .threads = 4,
            .table = bfx_test::twin_table(),
            .accelerated = std::move(accelerated)};
  }
};

// A pretend accelerator: a CPU session that says it is accelerated.
runtime::AcceleratedFactory fake_accelerator(int* made = nullptr) {
  // The counter is held by plain pointer, so it must outlive each Sessions object that keeps this
  // factory.
  return [made](ModelId, const fs::path& file, int threads) -> AiResult<runtime::MadeSession> {
    if (made) ++*made;
    auto s = runtime::Session::create(file, threads, false);
    if (!s) return std::unexpected(AiError::inference(s.error()));
    auto shared = std::make_shared<runtime::SharedSession>();
    shared->session = std::move(s->session);
    // The flag is what makes the caller treat this session as Core ML; the work itself still runs
    // on the CPU.
    return runtime::MadeSession{shared, true};
  };
}

TEST_F(SessionsFixture, MissingModelIsReportedWithItsTitle) {
  runtime::Sessions sessions(options(false));
  auto got = sessions.get(ModelId::FaceLandmarks);
  ASSERT_FALSE(got.has_value());
  EXPECT_EQ(got.error().display(), "model not installed: MediaPipe Face Mesh v2");
  bfx_test::install_twin(models(), ModelId::FaceLandmarks, "variant_landmarks_closed.onnx");
  auto corrupt = sessions.get(ModelId::FaceLandmarks);
  ASSERT_FALSE(corrupt.has_value());
  EXPECT_EQ(corrupt.error().kind(), AiError::Kind::ModelCorrupt);
}

TEST_F(SessionsFixture, BusySessionsMultiplyUpToThePoolPlusOne) {
  bfx_test::install_twin(models(), ModelId::FaceDetector);
  runtime::Sessions sessions(options(false));
  ASSERT_EQ(sessions.sizing().pool, 2u);
  std::vector<std::shared_ptr<runtime::SharedSession>> held;
  // Holding a session's mutex is what marks it busy. The locks are declared after the sessions
  // they belong to, so they are released before those mutexes can be destroyed.
  std::vector<std::unique_lock<std::mutex>> locks;
  for (int i = 0; i < 3; ++i) {
    auto s = sessions.get(ModelId::FaceDetector);
    ASSERT_TRUE(s.has_value()) << s.error().display();
    // While the earlier ones are locked, each call must make a new session: with a pool of 2 that
    // goes on up to 2 + 1 = 3.
    for (const auto& h : held) EXPECT_NE(h.get(), s->get());
    held.push_back(*s);
    locks.emplace_back((*s)->mutex);
  }
  // All three busy and the limit reached: one of them, in turn.
  auto fourth = sessions.get(ModelId::FaceDetector);
  ASSERT_TRUE(fourth.has_value());
  EXPECT_TRUE(std::find(held.begin(), held.end(), *fourth) != held.end());
  // A free one is handed out first.
  locks[1].unlock();
  EXPECT_EQ(*sessions.get(ModelId::FaceDetector), held[1]);
  EXPECT_EQ(sessions.provider(ModelId::FaceDetector), Provider::Cpu);
}

TEST_F(SessionsFixture, WithoutAnAcceleratorTheTrialKeepsTheCpu) {
  bfx_test::install_twin(models(), ModelId::ImageEmbedding);
  // In place before the Sessions object exists, so that the warning looked for at the end cannot
  // slip past it.
  bfx_core::log::Capture capture;
  runtime::Sessions sessions(options(true));
  auto first = sessions.timed(ModelId::ImageEmbedding);
  ASSERT_TRUE(first.has_value()) << first.error().display();
  EXPECT_EQ(first->second, Provider::Cpu);
  EXPECT_TRUE(sessions.measuring(ModelId::ImageEmbedding));
  sessions.record(ModelId::ImageEmbedding, Provider::Cpu, 0.5);

  // The second turn would be Core ML's. As none can be made, the trial ends here, the CPU is kept
  // and the session already made is handed out again.
  auto second = sessions.timed(ModelId::ImageEmbedding);
  ASSERT_TRUE(second.has_value());
  EXPECT_EQ(second->second, Provider::Cpu);
  EXPECT_EQ(second->first, first->first);
  EXPECT_FALSE(sessions.measuring(ModelId::ImageEmbedding));
  EXPECT_EQ(sessions.provider(ModelId::ImageEmbedding), Provider::Cpu);
  auto [file, fingerprint] = sessions.choice_file(ModelId::ImageEmbedding);
  EXPECT_EQ(file, models() / ".clip_vit_b32_vision_fp16.onnx.provider");
  // The file holds the fingerprint on one line and the provider's word on the next. The
  // fingerprint joins the model's digest, the stamp of the runtime library and the system version,
  // so a change in one of them gives a different fingerprint.
  EXPECT_EQ(read(file), fingerprint + "\ncpu\n");
  EXPECT_EQ(fingerprint, fmt::format("{}|{}|{}", bfx_test::twin_table()->entry(ModelId::ImageEmbedding).sha256,
                                     *provision::stamp(*runtime::loaded_path()), runtime::system_version()));
  bool warned = false;
  for (const auto& r : capture.records()) warned |= r.message == "Core ML unavailable; using CPU";
  EXPECT_TRUE(warned);
}

TEST_F(SessionsFixture, TrialAlternatesAndRemembersTheFasterProvider) {
  bfx_test::install_twin(models(), ModelId::ImageEmbedding);
  int made = 0;
  {
    runtime::Sessions sessions(options(true, fake_accelerator(&made)));
    // CPU 0.30 s and Core ML 0.10 s per image after the warm-up runs: decided after four runs.
    const Provider expected[] = {Provider::Cpu, Provider::CoreMl, Provider::Cpu, Provider::CoreMl};
    for (std::size_t i = 0; i < 4; ++i) {
      // No trial is under way until the first call of timed, hence the exception for the first
      // round.
      ASSERT_TRUE(sessions.measuring(ModelId::ImageEmbedding) || i == 0);
      auto t = sessions.timed(ModelId::ImageEmbedding);
      ASSERT_TRUE(t.has_value());
      EXPECT_EQ(t->second, expected[i]) << i;
      // The first time on each side is the warm-up, so rounds three and four supply the times
      // compared: 0.30 against 0.10, a clear margin.
      sessions.record(ModelId::ImageEmbedding, t->second, t->second == Provider::Cpu ? 0.30 : 0.10);
    }
    EXPECT_FALSE(sessions.measuring(ModelId::ImageEmbedding));
    EXPECT_EQ(sessions.provider(ModelId::ImageEmbedding), Provider::CoreMl);
    // Both Core ML rounds shared one accelerated session.
    EXPECT_EQ(made, 1);
  }
  auto [file, fingerprint] = runtime::Sessions(options(true)).choice_file(ModelId::ImageEmbedding);
  EXPECT_EQ(read(file), fingerprint + "\ncoreml\n");

  // The next configuration takes the remembered choice without a trial.
  {
    runtime::Sessions sessions(options(true, fake_accelerator(&made)));
    auto t = sessions.timed(ModelId::ImageEmbedding);
    ASSERT_TRUE(t.has_value());
    EXPECT_EQ(t->second, Provider::CoreMl);
    EXPECT_FALSE(sessions.measuring(ModelId::ImageEmbedding));
    // The new Sessions object had to make its own accelerated session, which raises the count from
    // 1 to 2.
    EXPECT_EQ(made, 2);
  }
  // A close race needs six runs.
  std::ofstream(file) << fingerprint << "\nCPU\n";  // capitals: not a remembered word
  {
    runtime::Sessions sessions(options(true, fake_accelerator()));
    for (int i = 0; i < 4; ++i) {
      auto t = sessions.timed(ModelId::ImageEmbedding);
      ASSERT_TRUE(t.has_value());
      sessions.record(ModelId::ImageEmbedding, t->second, t->second == Provider::Cpu ? 0.30 : 0.25);
    }
    // The unknown word was ignored although the fingerprint matches, so a new trial began. After
    // four runs there is one counted time on each side, and 0.30 against 0.25 is too close to
    // decide.
    EXPECT_TRUE(sessions.measuring(ModelId::ImageEmbedding));
    for (int i = 0; i < 2; ++i) {
      auto t = sessions.timed(ModelId::ImageEmbedding);
      ASSERT_TRUE(t.has_value());
      sessions.record(ModelId::ImageEmbedding, t->second, t->second == Provider::Cpu ? 0.30 : 0.25);
    }
    // Runs five and six bring two counted times on each side, and then the lower times win even by
    // a small gap.
    EXPECT_EQ(sessions.provider(ModelId::ImageEmbedding), Provider::CoreMl);
  }
}

TEST_F(SessionsFixture, GpuOffNeitherReadsNorWritesTheMemoryFile) {
  bfx_test::install_twin(models(), ModelId::ImageEmbedding);
  runtime::Sessions sessions(options(false, fake_accelerator()));
  auto [file, fingerprint] = sessions.choice_file(ModelId::ImageEmbedding);
  // The models folder exists because install_twin made it. The temporary stream closes at the end
  // of the statement, so the text is on disk before the next call.
  std::ofstream(file) << fingerprint << "\ncoreml\n";
  auto t = sessions.timed(ModelId::ImageEmbedding);
  ASSERT_TRUE(t.has_value());
  // The remembered word and the factory both point to Core ML, yet with gpu off the CPU is used
  // and the file stays as it was.
  EXPECT_EQ(t->second, Provider::Cpu);
  EXPECT_FALSE(sessions.measuring(ModelId::ImageEmbedding));
  EXPECT_EQ(read(file), fingerprint + "\ncoreml\n");
}

}  // namespace sessions_test
