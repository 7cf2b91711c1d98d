// The build's camera drivers and the switch that adds the simulated one.
#include "app/cameras/drivers.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include "core/i18n.hpp"

namespace drivers_test {

namespace cameras = brimcott_framesift_lib::cameras;

std::vector<std::string> names(const bfx_core::booth::camera::Drivers& drivers) {
  std::vector<std::string> out;
  for (const auto& d : drivers) out.push_back(d->info().name);
  return out;
}

TEST(CameraDrivers, TheSimulatedCameraOnlyWhenAsked) {
  EXPECT_TRUE(names(cameras::drivers_with(false)).empty());
  const auto with = cameras::drivers_with(true);
  ASSERT_EQ(names(with), std::vector<std::string>{"simulated"});
  EXPECT_EQ(with.back()->info().to_json().dump(),
            R"j({"name":"simulated","label":"Simulated camera (development)","unavailable":null})j");
  {
    bfx_core::i18n::ThreadLanguage id(bfx_core::i18n::Lang::Indonesian);
    EXPECT_EQ(with.back()->info().label, "Kamera simulasi (pengembangan)");
  }
  const auto listed = with.back()->list();
  ASSERT_TRUE(listed);
  ASSERT_EQ(listed->size(), 1u);
  EXPECT_EQ(listed->front().to_json().dump(), R"({"driver":"simulated","id":"sim-1","model":"Simulated camera"})");

  ::unsetenv(cameras::kSimulatedCameraVariable);
  EXPECT_TRUE(names(cameras::drivers()).empty());
  ::setenv(cameras::kSimulatedCameraVariable, "1", 1);
  EXPECT_EQ(names(cameras::drivers()), std::vector<std::string>{"simulated"});
  ::unsetenv(cameras::kSimulatedCameraVariable);
}

}  // namespace drivers_test
