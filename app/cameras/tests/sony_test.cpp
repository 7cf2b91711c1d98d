// The camera bridge's loader and the messages of the SDK's codes.
#include "app/cameras/sony.hpp"

#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include "core/i18n.hpp"
#include "core/tests/build_paths.hpp"
#include "core/tests/temp_dir.hpp"

namespace sony_test {

namespace fs = std::filesystem;
namespace sony = brimcott_framesift_lib::cameras::sony;
using bfx_core::i18n::Lang;
using bfx_core::i18n::ThreadLanguage;

using bfx_test::TempDir;

// First of the file: once any test has loaded a core, the dynamic loader
// would take that one for the core this bridge needs.
TEST(SonyLoadFirst, TheBridgeWithoutItsCoreCannotBeLoaded) {
  // The SDK folder gets the bridge but no libCr_Core.so, and the program folder stays empty, so
  // the lookup has to reach the SDK folder and the load has to fail on the missing dependency.
  TempDir sdk;
  fs::copy_file(bfx_test::built_file("bfx_sony"), sdk.path() / "libbfx_sony.so");
  TempDir program;
  ThreadLanguage english(Lang::English);
  sony::Loaded loaded = sony::load_from({program.path() / "bin" / "program", sdk.path()});
  ASSERT_FALSE(loaded.has_value());
  // The file named in the text is the core, not the bridge: the bridge was found, and the dynamic
  // loader stopped at the library it needs.
  EXPECT_EQ(loaded.error().text(),
            "Sony's Camera Remote SDK could not be loaded (libCr_Core.so: cannot open shared object file: No such file "
            "or directory).");
}

TEST(SdkError, CodesBecomeMessagesWithTheCodeInHex) {
  struct Case {
    std::uint32_t code;
    const char* english;
    const char* indonesian;
  };
  // Codes are printed with at least four hex digits: 0xAB is padded to 0x00AB, while 0x18201 keeps
  // its fifth digit. That code also gets the same sentence as 0x8201, so the higher bit changes
  // the number shown but not the message.
  const Case cases[] = {
      {0x0001, "The camera is no longer connected. (0x0001)", "Kamera tidak lagi tersambung. (0x0001)"},
      {0x8207, "The camera was disconnected. (0x8207)", "Sambungan kamera terputus. (0x8207)"},
      {0x8208, "The camera did not answer. Check that PC Remote is on. (0x8208)",
       "Kamera tidak menjawab. Periksa apakah PC Remote menyala. (0x8208)"},
      {0x8209, "The camera did not answer. Check that PC Remote is on. (0x8209)",
       "Kamera tidak menjawab. Periksa apakah PC Remote menyala. (0x8209)"},
      {0x820A, "The camera refused the connection. (0x820A)", "Kamera menolak sambungan. (0x820A)"},
      {0x820B, "The camera is busy: close other apps that use it (Imaging Edge, Image Capture, Photos). (0x820B)",
       "Kamera sedang dipakai: tutup aplikasi lain yang memakainya (Imaging Edge, Image Capture, Photos). (0x820B)"},
      {0x8705, "The camera is busy: close other apps that use it (Imaging Edge, Image Capture, Photos). (0x8705)",
       "Kamera sedang dipakai: tutup aplikasi lain yang memakainya (Imaging Edge, Image Capture, Photos). (0x8705)"},
      {0x8201, "The camera could not be connected. (0x8201)", "Kamera tidak dapat disambungkan. (0x8201)"},
      {0x18201, "The camera could not be connected. (0x18201)", "Kamera tidak dapat disambungkan. (0x18201)"},
      {0x8702, "Sony's USB adapter could not be loaded. (0x8702)", "Adapter USB Sony tidak dapat dimuat. (0x8702)"},
      {0x1234, "The camera reported a problem. (0x1234)", "Kamera melaporkan masalah. (0x1234)"},
      {0xAB, "The camera reported a problem. (0x00AB)", "Kamera melaporkan masalah. (0x00AB)"},
      // A listing's answer of -33287 is the negated code.
      {static_cast<std::uint32_t>(-(-33287)), "The camera was disconnected. (0x8207)",
       "Sambungan kamera terputus. (0x8207)"},
  };
  for (const Case& c : cases) {
    // The trace prints the code in decimal, so a failure on 0x8207 is reported under 33287.
    SCOPED_TRACE(c.code);
    {
      // The message is worded in the thread's language at the time of the call, hence one call
      // under each guard. The inner block ends the English guard before the Indonesian one begins.
      ThreadLanguage english(Lang::English);
      EXPECT_EQ(sony::sdk_error(c.code), c.english);
    }
    ThreadLanguage indonesian(Lang::Indonesian);
    EXPECT_EQ(sony::sdk_error(c.code), c.indonesian);
  }
}

// A program folder (bin/program) and an SDK folder, each empty until a case
// places a library in it.
struct Install {
  // Must stay the first member: the paths below are initialised from it in the order of
  // declaration.
  TempDir root;
  fs::path program = root.path() / "app" / "bin" / "program";
  fs::path lib = root.path() / "app" / "lib";
  fs::path sdk = root.path() / "sdk";
  // The lib folder is deliberately not created here. One case needs the loader to create it, and
  // another puts a plain file at that path.
  Install() {
    fs::create_directories(program.parent_path());
    fs::create_directories(sdk / "CrAdapter");
  }
  // Without the SDK folder, only the folder beside the program is left to supply a library.
  sony::Places places(bool with_sdk = true) const {
    return {program, with_sdk ? std::optional<fs::path>(sdk) : std::nullopt};
  }
};

void place(const fs::path& from, const fs::path& folder, const std::string& name) {
  fs::create_directories(folder);
  fs::copy_file(from, folder / name, fs::copy_options::overwrite_existing);
}

// The bridge and its core go into the same folder. The simulated core is copied under the name
// libCr_Core.so because that is the name the bridge asks the dynamic loader for.
void place_bridge(const fs::path& folder) {
  place(bfx_test::built_file("bfx_sony"), folder, "libbfx_sony.so");
  place(bfx_test::built_file("bfx_sony_sim_core"), folder, "libCr_Core.so");
}

TEST(SonyLoad, NoLibraryAnywhereIsNotPartOfThisVersion) {
  Install install;
  // A folder of the library's name is no library.
  fs::create_directories(install.lib / "libbfx_sony.so");
  struct Case {
    sony::Places places;
  };
  // The three cases are both places, the program alone and the SDK folder alone. In the first two
  // the lookup also meets the folder that bears the library's name.
  for (const Case& c : {Case{install.places()}, Case{install.places(false)}, Case{{std::nullopt, install.sdk}}}) {
    ThreadLanguage english(Lang::English);
    sony::Loaded loaded = sony::load_from(c.places);
    ASSERT_FALSE(loaded.has_value());
    EXPECT_EQ(loaded.error().text(), "Sony's Camera Remote SDK is not part of this version of the app.");
    // Kept (as the process keeps its answer), it is worded in the language
    // of the moment it is shown.
    ThreadLanguage indonesian(Lang::Indonesian);
    EXPECT_EQ(loaded.error().text(), "Sony Camera Remote SDK tidak terpasang di versi aplikasi ini.");
  }
  // The lib folder exists here and the SDK's CrAdapter is a real folder, so a link made by a
  // failed lookup would show up in this check.
  EXPECT_FALSE(fs::exists(install.lib / "CrAdapter"));
}

TEST(SonyLoad, TheBridgeBesideTheProgramIsBoundAndStarted) {
  Install install;
  place_bridge(install.lib);
  sony::Loaded loaded = sony::load_from(install.places(false));
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  // Both sides are resolved first, so a path that reaches lib through `..` still compares equal.
  EXPECT_EQ(fs::canonical(loaded->path), fs::canonical(install.lib / "libbfx_sony.so"));
  bfx_sony_entry entries[8] = {};
  EXPECT_EQ(loaded->list(entries, 8), 1);
  // Starts at a value the call is not expected to give, so the 1 checked below must have been
  // written by `open`.
  std::int32_t error = -1;
  EXPECT_EQ(loaded->open("ZZ", "/tmp", &error), nullptr);
  EXPECT_EQ(error, 1);
  // Found beside the program, the SDK folder is not touched.
  EXPECT_FALSE(fs::is_symlink(install.lib / "CrAdapter"));
}

TEST(SonyLoad, TheBridgeInTheSdkFolderBringsItsAdaptersBesideTheProgram) {
  Install install;
  place_bridge(install.sdk);
  // Nothing is beside the program, so the bridge comes from the SDK folder. The lib folder does
  // not exist yet either, and has to be created before the link can be put in it.
  sony::Loaded loaded = sony::load_from(install.places());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
  EXPECT_EQ(loaded->path, install.sdk / "libbfx_sony.so");
  const fs::path link = install.lib / "CrAdapter";
  ASSERT_TRUE(fs::is_symlink(link));
  // Reads the target as stored in the link, without following it.
  EXPECT_EQ(fs::read_symlink(link), install.sdk / "CrAdapter");
  // A link left by an SDK folder that moved is replaced.
  fs::remove(link);
  // The target is never created, so this link dangles. A check that follows links would report
  // nothing there, although the name is taken.
  fs::create_directory_symlink(install.root.path() / "moved" / "CrAdapter", link);
  ASSERT_TRUE(sony::load_from(install.places()).has_value());
  ASSERT_TRUE(fs::is_symlink(link));
  EXPECT_EQ(fs::read_symlink(link), install.sdk / "CrAdapter");
  // Something already there is left alone.
  fs::remove(link);
  fs::create_directory(link);
  ASSERT_TRUE(sony::load_from(install.places()).has_value());
  // Both checks are needed: `is_directory` follows links and would also accept a link to the SDK's
  // CrAdapter.
  EXPECT_FALSE(fs::is_symlink(link));
  EXPECT_TRUE(fs::is_directory(link));
}

TEST(SonyLoad, AnAdapterLinkThatCannotBeMadeDoesNotStopLoading) {
  Install install;
  place_bridge(install.sdk);
  // The program's library folder is a file: nothing can be made inside it.
  std::ofstream(install.lib) << "not a folder";
  // The temporary stream above is closed at the end of its statement, so the file is in place
  // before loading starts. The bridge itself lies in the SDK folder and does not depend on lib.
  sony::Loaded loaded = sony::load_from(install.places());
  ASSERT_TRUE(loaded.has_value()) << loaded.error().text();
}

TEST(SonyLoad, BrokenLibrariesGiveTheLoadersText) {
  struct Case {
    const char* name;
    fs::path file;  // empty: a text file under the library's name
    // Both texts are fragments searched for in the message, not the whole of it. The end of a
    // dynamic loader's report is left out, and its "undefined symbol" part is the same in both
    // languages.
    std::string english;
    std::string indonesian;
  };
  Install install;
  // Has to match the folder built in the loop for the case without a file, because the loader's
  // text begins with the library's full path.
  const std::string garbage = (install.sdk / "garbage" / "libbfx_sony.so").string();
  const Case cases[] = {
      {"not a library",
       {},
       "Sony's Camera Remote SDK could not be loaded (" + garbage + ": ",
       "Sony Camera Remote SDK tidak dapat dimuat (" + garbage + ": "},
      {"entry points missing", bfx_test::built_file("bfx_sony_fake_partial"), "undefined symbol: bfx_sony_open",
       "undefined symbol: bfx_sony_open"},
      {"the SDK does not start", bfx_test::built_file("bfx_sony_fake_stopped"),
       "Sony's Camera Remote SDK could not start.", "Sony Camera Remote SDK tidak dapat dijalankan."},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case has a folder of its own, named "garbage" or after the built file, so no case
    // overwrites a library that another has used.
    const fs::path folder = install.sdk / (c.file.empty() ? fs::path("garbage") : c.file.filename());
    if (c.file.empty()) {
      fs::create_directories(folder);
      std::ofstream(folder / "libbfx_sony.so") << "not a shared library\n";
    } else {
      place(c.file, folder, "libbfx_sony.so");
    }
    sony::Places places{install.program, folder};
    // The English guard covers the loading only. The error is then asked for its text under each
    // language, so one made in English must still be able to answer in Indonesian.
    sony::Loaded loaded = [&] {
      ThreadLanguage english(Lang::English);
      return sony::load_from(places);
    }();
    ASSERT_FALSE(loaded.has_value());
    {
      ThreadLanguage english(Lang::English);
      EXPECT_NE(loaded.error().text().find(c.english), std::string::npos) << loaded.error().text();
    }
    ThreadLanguage indonesian(Lang::Indonesian);
    EXPECT_NE(loaded.error().text().find(c.indonesian), std::string::npos) << loaded.error().text();
  }
}

TEST(SonyLoad, TheProcessLoadsOnceAndKeepsTheAnswer) {
  TempDir sdk;
  place_bridge(sdk.path());
  ::setenv("BFX_SONY_SDK_DIR", sdk.path().c_str(), 1);
  // The first call settles the answer for the whole process, so the variable has to be set before
  // it.
  const sony::Loaded& first = sony::load();
  ASSERT_TRUE(first.has_value()) << first.error().text();
  // A library removed afterwards changes nothing until the program restarts.
  fs::remove(sdk.path() / "libbfx_sony.so");
  const sony::Loaded& second = sony::load();
  // Equal addresses show that the second call returned the kept object and not a new result that
  // happens to be alike.
  EXPECT_EQ(&first, &second);
  // Checked while the variable is still set, since it is what names this folder.
  EXPECT_EQ(sony::process_places().sdk_dir, sdk.path());
  EXPECT_TRUE(sony::process_places().executable.has_value());
  ::unsetenv("BFX_SONY_SDK_DIR");
  // The adapter link made beside this test program goes with the SDK folder.
  const fs::path link = sony::process_places().executable->parent_path() / ".." / "lib" / "CrAdapter";
  // With an error code, a missing link gives an empty path instead of an exception, and the
  // comparison below is then false.
  std::error_code ec;
  // Only a link to this test's own SDK folder is removed; one that points elsewhere stays.
  if (fs::read_symlink(link, ec) == sdk.path() / "CrAdapter") {
    fs::remove(link, ec);
    fs::remove(link.parent_path(), ec);  // only when nothing else is in it
  }
}

}  // namespace sony_test
