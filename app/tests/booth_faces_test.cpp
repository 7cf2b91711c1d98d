// Whether a booth event gets a face check, and why not.
#include "app/commands/booth_faces.hpp"

#include <gtest/gtest.h>

#include "core/i18n.hpp"
#include "core/tests/build_paths.hpp"
#include "core/tests/temp_dir.hpp"
#include "core/tests/test_support.hpp"

namespace booth_faces_test {

using brimcott_framesift_lib::commands::booth::booth_face_check;

TEST(BoothFaceCheck, NoneWithTheReasonTheOperatorSees) {
  bfx_test::TempDir models;
  bfx_ai::AiConfig config;
  config.models_dir = models.path();
  config.runtime_candidates = {bfx_test::source_path(".deps/onnxruntime/libonnxruntime.so.1")};
  auto runtime = std::make_shared<const bfx_ai::AiRuntime>(config);
  struct Case {
    bool enabled;
    std::shared_ptr<const bfx_ai::AiRuntime> runtime;
    std::string english, indonesian;
  } cases[] = {
      {false, runtime, "AI analysis is switched off in Settings › AI.", "Analisis AI dimatikan di Pengaturan › AI."},
      {true, nullptr, "AI is not available.", "AI tidak tersedia."},
  };
  for (const Case& c : cases) {
    // Made in one language, the reason reads in the language of the moment
    // it is shown.
    const auto made = [&] {
      bfx_test::LanguageScope scope(bfx_core::i18n::Lang::English);
      return booth_face_check(c.enabled, c.runtime);
    }();
    EXPECT_FALSE(made.check);
    ASSERT_TRUE(made.off);
    for (const auto lang : {bfx_core::i18n::Lang::Indonesian, bfx_core::i18n::Lang::English}) {
      bfx_test::LanguageScope scope(lang);
      EXPECT_EQ(made.off->text(), lang == bfx_core::i18n::Lang::English ? c.english : c.indonesian);
    }
  }
  // A runtime without its face models: the runtime's own reason.
  const auto made = booth_face_check(true, runtime);
  EXPECT_FALSE(made.check);
  ASSERT_TRUE(made.off);
  EXPECT_EQ(made.off->text(), runtime->blink_unavailable()->user_message());
  EXPECT_FALSE(made.off->text().empty());
}

}  // namespace booth_faces_test
