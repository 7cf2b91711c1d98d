// The build's camera drivers and the switch that adds the simulated one.
#include "app/cameras/drivers.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>

#include "core/i18n.hpp"
#include "core/tests/build_paths.hpp"

namespace drivers_test {

namespace cameras = brimcott_framesift_lib::cameras;

// Pins down which drivers a build offers, in what order, and what the Sony driver answers when its
// bridge cannot be loaded. The lists come from drivers_with and drivers, and names() reduces them
// to driver names through info(), which for Sony also triggers load(). As load() keeps its first
// answer for the whole process and the two tests expect different reasons, each test needs a
// process of its own. Both settle BFX_SONY_SDK_DIR before the first info() call for the same
// reason.
std::vector<std::string> names(const bfx_core::booth::camera::Drivers& drivers) {
  std::vector<std::string> out;
  for (const auto& d : drivers) out.push_back(d->info().name);
  return out;
}

TEST(CameraDrivers, SonyFirstThenTheSimulatedCameraOnlyWhenAsked) {
  // This test program has no bridge beside it and names no SDK folder.
  ::unsetenv("BFX_SONY_SDK_DIR");
  ASSERT_EQ(names(cameras::drivers_with(false)), std::vector<std::string>{"sony"});
  const auto with = cameras::drivers_with(true);
  ASSERT_EQ(names(with), (std::vector<std::string>{"sony", "simulated"}));
  EXPECT_EQ(with.back()->info().to_json().dump(),
            R"j({"name":"simulated","label":"Simulated camera (development)","unavailable":null})j");
  EXPECT_EQ(
      with.front()->info().to_json().dump(),
      R"j({"name":"sony","label":"Sony (PC Remote over USB)","unavailable":"Sony's Camera Remote SDK is not part of this version of the app."})j");
  {
    // The driver objects are the ones built above: labels are worded at each info() call, so only
    // the language in force at that moment counts.
    bfx_core::i18n::ThreadLanguage id(bfx_core::i18n::Lang::Indonesian);
    EXPECT_EQ(with.back()->info().label, "Kamera simulasi (pengembangan)");
    EXPECT_EQ(with.front()->info().label, "Sony (PC Remote lewat USB)");
  }
  const auto listed = with.back()->list();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().to_json().dump(), R"({"driver":"simulated","id":"sim-1","model":"Simulated camera"})");
  // Without its bridge the Sony driver lists nothing and opens nothing, with
  // the same reason.
  const auto sony_listed = with.front()->list();
  ASSERT_FALSE(sony_listed);
  EXPECT_EQ(sony_listed.error().user_message(), "Sony's Camera Remote SDK is not part of this version of the app.");
  const auto opened = with.front()->open("a0a3", "/tmp");
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().user_message(), "Sony's Camera Remote SDK is not part of this version of the app.");

  struct Case {
    const char* value;  // nullptr: unset
    std::vector<std::string> names;
  };
  // The simulated camera depends on the variable being set, not on its value: an empty string adds
  // it just as "1" does.
  for (const Case& c : {Case{nullptr, {"sony"}}, Case{"1", {"sony", "simulated"}}, Case{"", {"sony", "simulated"}}}) {
    SCOPED_TRACE(c.value ? c.value : "(unset)");
    if (c.value) {
      ::setenv(cameras::kSimulatedCameraVariable, c.value, 1);
    } else {
      ::unsetenv(cameras::kSimulatedCameraVariable);
    }
    EXPECT_EQ(names(cameras::drivers()), c.names);
  }
  ::unsetenv(cameras::kSimulatedCameraVariable);
}

#ifdef BFX_TEST_SIMULATED_SONY_CORE
// A bridge copied without its core: the driver is listed, unavailable, with
// the loader's reason.
TEST(CameraDrivers, SonyWithoutItsCoreSaysWhy) {
  namespace fs = std::filesystem;
  // mkdtemp writes the final name over the X's, so it needs a buffer it may change.
  std::string pattern = (fs::temp_directory_path() / "bfx-drivers-XXXXXX").string();
  ASSERT_NE(mkdtemp(pattern.data()), nullptr);
  const fs::path sdk = pattern;
  fs::copy_file(bfx_test::built_file("bfx_sony"), sdk / "libbfx_sony.so");
  ::setenv("BFX_SONY_SDK_DIR", sdk.c_str(), 1);
  bfx_core::i18n::ThreadLanguage english(bfx_core::i18n::Lang::English);
  const auto sony = cameras::drivers_with(false).front();
  // This call loads the bridge, so the variable must still be set here; list() below gets the kept
  // answer after it is unset.
  const auto info = sony->info();
  ::unsetenv("BFX_SONY_SDK_DIR");
  EXPECT_EQ(info.name, "sony");
  EXPECT_EQ(info.unavailable,
            "Sony's Camera Remote SDK could not be loaded (libCr_Core.so: cannot open shared object "
            "file: No such file or directory).");
  const auto listed = sony->list();
  ASSERT_FALSE(listed);
  EXPECT_EQ(listed.error().user_message(), info.unavailable);
  // The adapter link made beside this test program goes with the folder.
  std::error_code ec;
  fs::path link = fs::read_symlink("/proc/self/exe", ec).parent_path() / ".." / "lib" / "CrAdapter";
  // Only a link to this test's own folder is removed. With no link, read_symlink returns an empty
  // path, which does not match.
  if (fs::read_symlink(link, ec) == sdk / "CrAdapter") {
    fs::remove(link, ec);
    // remove() refuses a folder that is not empty, so a "lib" holding anything else stays.
    fs::remove(link.parent_path(), ec);
  }
  fs::remove_all(sdk, ec);
}
#endif

}  // namespace drivers_test
