// What the vector paths are told the processor runs.
#include "core/util/cpu.hpp"

#include <gtest/gtest.h>
#include <sched.h>

using bfx_core::util::CpuFeatures;
using bfx_core::util::limited;

// An unset, empty or unknown setting leaves the found features alone, plain clears them all, and
// avx2 drops what lies beyond it. The last case checks that avx2 does not switch on a feature the
// processor lacks.
TEST(CpuFeatures, TheSettingOnlyLowersWhatIsFound) {
  const CpuFeatures all{true, true, true, true, true};
  const CpuFeatures avx2_only{true, true, false, false, false};
  struct Case {
    const char* setting;
    CpuFeatures found;
    CpuFeatures expected;
  } cases[] = {
      {nullptr, all, all},
      {"", all, all},
      {"unknown", avx2_only, avx2_only},
      {"plain", all, CpuFeatures{}},
      {"avx2", all, avx2_only},
      {"avx2", CpuFeatures{true, false, false, false, false}, CpuFeatures{true, false, false, false, false}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.setting ? c.setting : "(unset)");
    const CpuFeatures got = limited(c.found, c.setting);
    EXPECT_EQ(got.sse41, c.expected.sse41);
    EXPECT_EQ(got.avx2, c.expected.avx2);
    EXPECT_EQ(got.avx512, c.expected.avx512);
    EXPECT_EQ(got.avx512_vbmi, c.expected.avx512_vbmi);
    EXPECT_EQ(got.avx512_vnni, c.expected.avx512_vnni);
  }
}

TEST(UsableProcessors, FollowsTheAffinityMask) {
  cpu_set_t saved;
  ASSERT_EQ(::sched_getaffinity(0, sizeof saved, &saved), 0);
  // The mask holds the first processor this process may use, taken from the saved mask because
  // processor 0 can be outside it.
  cpu_set_t one;
  CPU_ZERO(&one);
  for (int i = 0; i < CPU_SETSIZE; ++i) {
    if (CPU_ISSET(i, &saved)) {
      CPU_SET(i, &one);
      break;
    }
  }
  ASSERT_EQ(::sched_setaffinity(0, sizeof one, &one), 0);
  const unsigned under_one = bfx_core::util::usable_processors();
  // Restored before the result is checked, so a failed expectation does not leave later tests on
  // one processor.
  ASSERT_EQ(::sched_setaffinity(0, sizeof saved, &saved), 0);
  EXPECT_EQ(under_one, 1u);
  EXPECT_EQ(bfx_core::util::usable_processors(), static_cast<unsigned>(CPU_COUNT(&saved)));
}
