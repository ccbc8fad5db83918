/*
 * Tests the INI-style profile: path resolution from the environment, parsing rules, defaults for
 * missing or broken files, writes that keep the rest of the file, deletes, refused names, parent
 * directory creation, and the Kivo Debug switch for stderr tracing. The fixture saves
 * MOXTOOLS_PROFILE, XDG_CONFIG_HOME and HOME, then points the profile at a file in a fresh
 * TempDir. TearDown restores the variables and calls debug_reload, so the debug state follows the
 * restored profile rather than one a test wrote.
 */
#include <gtest/gtest.h>

#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "platform/debug.hpp"
#include "platform/profile.hpp"
#include "support/temp_dir.hpp"

namespace {

namespace pf = mox::platform;
using mox::testing::read_text;
using mox::testing::TempDir;
using mox::testing::write_text;

// Points the profile at a private file for one test and restores the environment afterwards.
class Profile : public ::testing::Test {
 protected:
  // The variables are saved before setenv touches them, so restore brings back the caller's
  // values.
  void SetUp() override {
    save("MOXTOOLS_PROFILE", saved_profile_);
    save("XDG_CONFIG_HOME", saved_xdg_);
    save("HOME", saved_home_);
    path_ = dir_.file("moxtools.ini");
    setenv("MOXTOOLS_PROFILE", path_.c_str(), 1);
  }
  void TearDown() override {
    restore("MOXTOOLS_PROFILE", saved_profile_);
    restore("XDG_CONFIG_HOME", saved_xdg_);
    restore("HOME", saved_home_);
    pf::debug_reload();
  }
  // The '=' prefix tells an unset variable (empty string) apart from a set but empty one ("=").
  // restore can then unset the first and reset the second to "".
  static void save(const char* var, std::string& into) {
    const char* v = getenv(var);
    into = v ? std::string("=") + v : std::string();
  }
  static void restore(const char* var, const std::string& value) {
    if (value.empty()) {
      unsetenv(var);
    } else {
      // The + 1 skips the '=' marker added by save.
      setenv(var, value.c_str() + 1, 1);
    }
  }

  TempDir dir_;
  std::string path_;
  std::string saved_profile_, saved_xdg_, saved_home_;
};

// A nonempty MOXTOOLS_PROFILE wins. Otherwise an absolute XDG_CONFIG_HOME gives
// <dir>/moxtools/moxtools.ini, and failing that HOME gives <home>/.config/moxtools/moxtools.ini.
TEST_F(Profile, PathRules) {
  EXPECT_EQ(pf::profile_path(), path_);
  unsetenv("MOXTOOLS_PROFILE");
  setenv("XDG_CONFIG_HOME", "/cfg", 1);
  EXPECT_EQ(pf::profile_path(), "/cfg/moxtools/moxtools.ini");
  setenv("XDG_CONFIG_HOME", "relative", 1);  // not absolute: ignored
  setenv("HOME", "/home/someone", 1);
  EXPECT_EQ(pf::profile_path(), "/home/someone/.config/moxtools/moxtools.ini");
  setenv("MOXTOOLS_PROFILE", "", 1);  // empty: ignored
  EXPECT_EQ(pf::profile_path(), "/home/someone/.config/moxtools/moxtools.ini");
}

TEST_F(Profile, MissingFileGivesDefaults) {
  EXPECT_EQ(pf::profile_get_string("Moxtools", "Key", "dflt"), "dflt");
  EXPECT_EQ(pf::profile_get_int("Moxtools", "Key", 42), 42);
  EXPECT_TRUE(pf::profile_sections().empty());
}

// Both CRLF and LF end lines, and ';' lines are comments. Section and key names match
// case-insensitively, and section names are trimmed. Values are trimmed unless quoted, in which
// case the quotes go and the inner spaces stay. A repeated section continues the first, but the
// first Path still wins. Lines without '=' or without a key are skipped.
TEST_F(Profile, ReadsSectionsKeysAndValues) {
  write_text(path_,
             "; comment\r\n"
             "[Moxtools]\r\n"
             "  Path = /some where  \r\n"
             "Quoted=\" padded \"\n"
             "Number= 12abc\n"
             "Negative=-3\n"
             "Text=abc\n"
             "Empty=\n"
             "no equals sign here\n"
             "=orphan\n"
             "[ Kivo ]\n"
             "Debug=1\n"
             "[moxtools]\n"
             "Later=2\n"
             "Path=second\n");
  EXPECT_EQ(pf::profile_get_string("MOXTOOLS", "path", ""), "/some where");
  EXPECT_EQ(pf::profile_get_string("Moxtools", "Quoted", ""), " padded ");
  // get_int reads leading digits ("12abc" gives 12) and returns 0 for non-numeric text. An empty
  // value still returns the default.
  EXPECT_EQ(pf::profile_get_int("Moxtools", "Number", 0), 12);
  EXPECT_EQ(pf::profile_get_int("Moxtools", "Negative", 0), -3);
  EXPECT_EQ(pf::profile_get_int("Moxtools", "Text", 7), 0);
  EXPECT_EQ(pf::profile_get_int("Moxtools", "Empty", 7), 7);
  EXPECT_EQ(pf::profile_get_string("Moxtools", "Empty", "x"), "");
  EXPECT_EQ(pf::profile_get_int("Moxtools", "Later", 0), 2);  // a repeated section continues it
  EXPECT_EQ(pf::profile_get_int("Kivo", "Debug", 0), 1);
  // Sections are listed once, in their first spelling.
  EXPECT_EQ(pf::profile_sections(), (std::vector<std::string>{"Moxtools", "Kivo"}));
  EXPECT_EQ(pf::profile_keys("moxtools"),
            (std::vector<std::string>{"Path", "Quoted", "Number", "Negative", "Text", "Empty", "Later"}));
}

TEST_F(Profile, MalformedFilesGiveDefaults) {
  std::string junk;
  // Multiplying by odd 131 and taking mod 256 cycles through every byte value, so the junk
  // includes every control byte. Reads still fall back to defaults, and a write still succeeds and
  // reads back.
  for (int i = 0; i < 3000; ++i) junk += static_cast<char>((i * 131) % 256);
  write_text(path_, junk);
  EXPECT_EQ(pf::profile_get_string("Moxtools", "Key", "d"), "d");
  EXPECT_TRUE(pf::profile_write_string("Moxtools", "Key", "v"));
  EXPECT_EQ(pf::profile_get_string("Moxtools", "Key", "d"), "v");

  ASSERT_EQ(mkdir((dir_.path() + "/asdir").c_str(), 0700), 0);
  // With the profile path pointing at a directory, reads give defaults and writes fail.
  setenv("MOXTOOLS_PROFILE", (dir_.path() + "/asdir").c_str(), 1);
  EXPECT_EQ(pf::profile_get_int("Moxtools", "Key", 5), 5);
  EXPECT_FALSE(pf::profile_write_string("Moxtools", "Key", "v"));
}

TEST_F(Profile, WritesRoundTripAndKeepTheRestOfTheFile) {
  write_text(path_, "; my settings\n[Moxtools]\nA=1\n\n[Other]\nB=2\n");
  EXPECT_TRUE(pf::profile_write_string("moxtools", "a", "10"));  // replaces, case-insensitively
  EXPECT_TRUE(pf::profile_write_string("Moxtools", "C", "  spaced  "));
  EXPECT_TRUE(pf::profile_write_string("Moxtools", "D", "\"quoted\""));
  EXPECT_TRUE(pf::profile_write_string("New", "E", "5"));
  EXPECT_EQ(pf::profile_get_int("Moxtools", "A", 0), 10);
  EXPECT_EQ(pf::profile_get_string("Moxtools", "C", ""), "  spaced  ");
  EXPECT_EQ(pf::profile_get_string("Moxtools", "D", ""), "\"quoted\"");
  EXPECT_EQ(pf::profile_get_int("New", "E", 0), 5);
  EXPECT_EQ(pf::profile_get_int("Other", "B", 0), 2);
  const std::string text = read_text(path_);
  // Writing "a" updated the existing "A" line in place and kept its spelling. New keys follow it
  // inside the section, and the leading comment survives.
  EXPECT_EQ(text.rfind("; my settings\n[Moxtools]\nA=10\nC=", 0), 0u) << text;

  // A nullopt value deletes a key, a nullopt key deletes the whole section, and other sections are
  // untouched.
  EXPECT_TRUE(pf::profile_write_string("Moxtools", "A", std::nullopt));  // delete a key
  EXPECT_EQ(pf::profile_get_int("Moxtools", "A", -1), -1);
  EXPECT_TRUE(pf::profile_write_string("Other", std::nullopt, std::nullopt));  // delete a section
  EXPECT_EQ(pf::profile_get_int("Other", "B", -1), -1);
  EXPECT_EQ(pf::profile_get_int("New", "E", 0), 5);

  // Nothing but the profile is left in the directory: no temporary files.
  int files = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_.path()))
    if (e.path().filename().string().find(".lock") == std::string::npos) ++files;
  EXPECT_EQ(files, 1);
}

// Names that would break the file syntax are refused: an empty section, ']' or a newline in a
// section, '=' or a leading '[' in a key, and a newline in a value. Nothing is written.
TEST_F(Profile, RefusesNamesAndValuesThatCannotBeStored) {
  EXPECT_FALSE(pf::profile_write_string("", "K", "v"));
  EXPECT_FALSE(pf::profile_write_string("A]B", "K", "v"));
  EXPECT_FALSE(pf::profile_write_string("S", "K=", "v"));
  EXPECT_FALSE(pf::profile_write_string("S", "[K", "v"));
  EXPECT_FALSE(pf::profile_write_string("S", "K", "two\nlines"));
  EXPECT_FALSE(pf::profile_write_string("S\n", "K", "v"));
  EXPECT_EQ(pf::profile_get_string("S", "K", "none"), "none");
}

// Missing parent directories are created, and a new file holds just the section and key, with LF
// endings.
TEST_F(Profile, CreatesTheDirectoryOfANewProfile) {
  const std::string nested = dir_.path() + "/a/b/moxtools.ini";
  setenv("MOXTOOLS_PROFILE", nested.c_str(), 1);
  EXPECT_TRUE(pf::profile_write_string("Moxtools", "K", "v"));
  EXPECT_EQ(read_text(nested), "[Moxtools]\nK=v\n");
}

TEST_F(Profile, DebugOutputFollowsTheKivoDebugSetting) {
  struct Case {
    const char* setting;
    bool on;
  } cases[] = {{nullptr, false}, {"1", true}, {"257", true}, {"2", false}, {"0", false}};
  // Each case starts from no file and reloads, so only its own setting counts. "1" and "257" turn
  // tracing on, while "2", "0" and no setting leave it off.
  for (const Case& c : cases) {
    std::filesystem::remove(path_);
    if (c.setting) pf::profile_write_string("Kivo", "Debug", c.setting);
    pf::debug_reload();
    EXPECT_EQ(pf::debug_enabled(), c.on) << (c.setting ? c.setting : "none");
  }

  // Capture stderr around one enabled and one disabled trace.
  TempDir out;
  const std::string capture = out.file("stderr");
  // Flushing first keeps earlier buffered stderr out of the capture. fd 2 is swapped for the file
  // and then restored before reading. debug_set_enabled overrides the profile, and the expected
  // text shows enabled output is written unchanged while disabled output is dropped.
  fflush(stderr);
  const int saved = dup(2);
  const int fd = open(capture.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 2);
  pf::debug_set_enabled(true);
  pf::debug_output("KivoOpen - file: x\r\n");
  pf::debug_set_enabled(false);
  pf::debug_output("hidden");
  dup2(saved, 2);
  close(fd);
  close(saved);
  EXPECT_EQ(read_text(capture), "KivoOpen - file: x\r\n");
}

}  // namespace
