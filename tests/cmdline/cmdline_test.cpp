// The argv rule: names (existing or not, absolute or relative, with blanks) are quoted, switch text is
// kept as written, and the switch readers then take the text apart again.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "moxtools/cmdline.h"
#include "moxtools/switches.h"
#include "platform/cmdline/cmdline.hpp"
#include "support/temp_dir.hpp"

namespace {

class Cmdline : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    dir_ = scratch_.path();
    char cwd[4096];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    saved_ = cwd;
    ASSERT_EQ(::chdir(dir_.c_str()), 0);
    for (const char* n : {"clip.avi", "my clip.avi"}) ::close(::open(n, O_CREAT | O_WRONLY, 0644));
    ASSERT_EQ(::mkdir("sub dir", 0755), 0);
  }
  void TearDown() override {
    ASSERT_EQ(::chdir(saved_.c_str()), 0);
  }
  mox::testing::TempDir scratch_;
  std::string dir_, saved_;
};

TEST_F(Cmdline, WhatIsSwitchText) {
  struct Case {
    std::string arg;
    bool is_switch;
  };
  const Case cases[] = {
      {"/L4", true},
      {"/P/L3", true},
      {"/P\"/x y/z\"", true},
      {"/", false},                           // the root exists
      {"/tmp", false},                        // an existing directory
      {dir_ + "/clip.avi", false},            // an existing file
      {dir_ + "/new.avi", false},             // missing, but its directory exists
      {dir_ + "/sub dir/new.avi", false},
      {"/no-such-dir-of-moxtools/x.avi", true},  // its directory does not exist: switch text
      {"clip.avi", false},
      {"new.avi", false},
      {"-x", false},
      {"", false},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mox::is_switch_argument(c.arg.c_str()), c.is_switch) << c.arg;
    EXPECT_EQ(MOXIsSwitchArgument(c.arg.c_str()), c.is_switch ? 1 : 0) << c.arg;
  }
}

TEST_F(Cmdline, CommandText) {
  struct Case {
    std::vector<std::string> args;  // without the program
    std::string text;
  };
  const Case cases[] = {
      {{"clip.avi", "out.qab", "/L4", "/P/L3"}, "\"clip.avi\" \"out.qab\" /L4 /P/L3"},
      {{"my clip.avi", "/O"}, "\"my clip.avi\" /O"},
      {{dir_ + "/clip.avi", dir_ + "/sub dir/x.qab"},
       "\"" + dir_ + "/clip.avi\" \"" + dir_ + "/sub dir/x.qab\""},
      {{"/Q\"a b\"", "/X29.97"}, "/Q\"a b\" /X29.97"},
      {{""}, "\"\""},
      {{}, ""},
  };
  for (const Case& c : cases) {
    std::vector<const char*> argv{"prog"};
    for (const std::string& a : c.args) argv.push_back(a.c_str());
    const int argc = static_cast<int>(argv.size());
    EXPECT_EQ(mox::command_text(argc, argv.data()).value_or("?"), c.text);
    std::vector<char> buf(c.text.size() + 1, 'z');
    EXPECT_EQ(MOXCommandText(argc, argv.data(), buf.data(), buf.size()), long(c.text.size()));
    EXPECT_EQ(std::string(buf.data()), c.text);
    if (!c.text.empty()) {
      // One byte short: the needed length comes back and nothing but an empty text is written.
      std::vector<char> small(c.text.size(), 'z');
      EXPECT_EQ(MOXCommandText(argc, argv.data(), small.data(), small.size()), long(c.text.size()));
      EXPECT_EQ(small[0], 0);
    }
  }
}

TEST_F(Cmdline, NameWithDoubleQuoteIsRefused) {
  const char* argv[] = {"prog", "a\"b.avi", "/L4"};
  char buf[64] = "junk";
  EXPECT_EQ(MOXCommandText(3, argv, buf, sizeof buf), -1);
  EXPECT_STREQ(buf, "");
  EXPECT_FALSE(mox::command_text(3, argv).has_value());
}

// What a tool does with the text: switches first, then the names in order.
TEST_F(Cmdline, SwitchReadersTakeTheTextApart) {
  const std::string in = dir_ + "/my clip.avi";
  ASSERT_EQ(::mkdir("sub dir/L4", 0755), 0);
  const std::string out = dir_ + "/sub dir/L4/out.qab";
  const char* argv[] = {"prog", in.c_str(), out.c_str(), "/P/L3", "/Q\"/x y\"", "/-Z"};
  char text[4096];
  ASSERT_GT(MOXCommandText(6, argv, text, sizeof text), 0);
  RemoveMinusSwitches(text);
  EXPECT_EQ(GetSwitch(text, 'P'), 1);
  EXPECT_EQ(GetSwitchNum(text, 'L', 0), 3);  // not the "/L4" inside the quoted name
  char q[4096];
  EXPECT_EQ(GetSwitchStr(text, 'Q', q, ""), 1);
  EXPECT_STREQ(q, "/x y");
  char name[4096];
  GetAndRemoveFirstQuoted(name, text);
  EXPECT_EQ(std::string(name), in);
  GetAndRemoveFirstQuoted(name, text);
  EXPECT_EQ(std::string(name), out);
  EXPECT_STREQ(text, "");
}

}  // namespace
