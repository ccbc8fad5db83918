// File-name helpers against a scratch directory, and the two questions through the scripted backend.
#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>
#include <vector>

#include "moxtools/switches.h"
#include "moxtools/ui.h"
#include "platform/ui/ui.hpp"
#include "support/temp_dir.hpp"

namespace {

// A scratch directory holding video/clip.avi, made the current directory for the test.
class Paths : public ::testing::Test {
 protected:
  // Moves the process into the scratch directory so relative names resolve there, after saving the
  // old directory for TearDown; a failed ASSERT here skips the test body.
  void SetUp() override {
    ASSERT_FALSE(scratch_.path().empty());
    root_ = scratch_.path();
    char cwd[MOX_MAX_PATH];
    ASSERT_NE(::getcwd(cwd, sizeof cwd), nullptr);
    saved_cwd_ = cwd;
    ASSERT_EQ(::chdir(root_.c_str()), 0);
    ASSERT_EQ(::mkdir("video", 0755), 0);
    touch("video/clip.avi");
    touch("a.tar.gz");
  }
  // Runs before the fixture and scratch_ are destroyed, so the process has left the directory
  // before TempDir removes it.
  void TearDown() override {
    ASSERT_EQ(::chdir(saved_cwd_.c_str()), 0);
  }
  static void touch(const char* name) {
    int fd = ::open(name, O_CREAT | O_WRONLY, 0644);
    ASSERT_GE(fd, 0);
    ::close(fd);
  }
  static std::string cwd() {
    char b[MOX_MAX_PATH];
    return ::getcwd(b, sizeof b) ? b : "";
  }
  mox::testing::TempDir scratch_;
  std::string root_;
  std::string saved_cwd_;
};

// A path buffer of exactly MOX_MAX_PATH bytes on the heap, so ASan catches any overflow.
struct PathBuf {
  // Copies at most MOX_MAX_PATH - 1 bytes, so the last byte stays zero and longer text is cut.
  explicit PathBuf(const std::string& s) : v(MOX_MAX_PATH, 0) {
    std::memcpy(v.data(), s.data(), std::min(s.size(), v.size() - 1));
  }
  char* p() { return v.data(); }
  std::string str() const { return v.data(); }
  std::vector<char> v;
};

TEST(Names, HasExtension) {
  struct Case {
    const char* name;
    long at;  // -1: null
  };
  // at is the offset of the returned pointer: the last dot counts ("name.tar.gz" gives 8), a
  // leading dot counts, and a dot before a slash is never an extension.
  const Case cases[] = {{"name.tar.gz", 8}, {"/dir.x/name", -1}, {"name", -1}, {"", -1},
                        {".bashrc", 0},     {"a/b.c", 3},        {"a.b/", -1}, {"C:\\x.y", 4}};
  for (const Case& c : cases) {
    const char* r = HasExtension(c.name);
    EXPECT_EQ(r ? r - c.name : -1, c.at) << c.name;
  }
}

TEST(Names, AddBackslash) {
  // Surrounding blanks are expected trimmed and a slash added only when missing; blank-only text
  // stays empty, and every case returns 1.
  const char* cases[][2] = {{" /tmp ", "/tmp/"}, {"/tmp/", "/tmp/"}, {"", ""}, {"  ", ""}, {"a", "a/"}};
  for (auto& c : cases) {
    PathBuf b(c[0]);
    EXPECT_EQ(AddBackslash(b.p()), 1);
    EXPECT_EQ(b.str(), c[1]) << c[0];
  }
  // The longest text that still fits, and one more character that does not.
  PathBuf fits(std::string(MOX_MAX_PATH - 2, 'a'));
  // MOX_MAX_PATH - 2 characters plus the slash fill the buffer up to its terminator.
  EXPECT_EQ(AddBackslash(fits.p()), 1);
  EXPECT_EQ(fits.str().size(), size_t(MOX_MAX_PATH - 1));
  // Already MOX_MAX_PATH - 1 characters, so the slash would need a byte past the buffer: expected
  // refused with 0 and left as it was.
  const std::string over(MOX_MAX_PATH - 1, 'a');
  PathBuf refused(over);
  EXPECT_EQ(AddBackslash(refused.p()), 0);
  EXPECT_EQ(refused.str(), over);
}

TEST(Names, GetTempName) {
  struct Case {
    const char* dir;
    const char* prefix;
    uint32_t number;
    const char* out;
  };
  // The name is eight characters in every case, so a ten-letter prefix keeps eight and leaves none
  // for the number; a null prefix acts as an empty one.
  const Case cases[] = {
      {"/tmp/", "QB", 0x1234, "/tmp/QBCBAAAA.AAA"},
      {"", "", 0xFEDCBA98u, "IJKLMNOP.AAA"},
      {"d/", "ABCDEFGHIJ", 0, "d/ABCDEFGH.AAA"},
      {"", nullptr, 0xFFFFFFFFu, "PPPPPPPP.AAA"},
  };
  for (const Case& c : cases) {
    PathBuf b("");
    EXPECT_EQ(GetTempName(b.p(), c.dir, c.prefix, c.number), b.p());
    EXPECT_EQ(b.str(), c.out);
  }
  PathBuf same("/var/");  // destination and directory may be one buffer
  EXPECT_EQ(GetTempName(same.p(), same.p(), "QB", 0x1234), same.p());
  EXPECT_EQ(same.str(), "/var/QBCBAAAA.AAA");
  // This directory plus an eight-character name and ".AAA" needs MOX_MAX_PATH characters and a
  // terminator, one byte too many, so nullptr is expected and dst untouched.
  const std::string dir(MOX_MAX_PATH - 12, 'd');
  PathBuf dst("keep");
  EXPECT_EQ(GetTempName(dst.p(), dir.c_str(), "QB", 1), nullptr);
  EXPECT_EQ(dst.str(), "keep");
}

TEST_F(Paths, ExpandFileNameAndGetDrive) {
  const std::string here = cwd();
  // Relative names are expected behind the current directory with "." and ".." resolved and
  // doubled slashes merged; a trailing slash survives, while "." yields the directory itself
  // without one.
  const char* cases[][2] = {
      {"a/./b/../c", "/a/c"}, {"x/", "/x/"}, {".", ""}, {"video//clip.avi", "/video/clip.avi"},
  };
  for (auto& c : cases) {
    PathBuf b(c[0]);
    EXPECT_EQ(ExpandFileName(b.p()), 1);
    EXPECT_EQ(b.str(), here + c[1]) << c[0];
  }
  const char* absolute[][2] = {{"/x//y/", "/x/y/"}, {"/..", "/"}, {"/a/../../b", "/b"}, {"/", "/"}};
  for (auto& c : absolute) {
    PathBuf b(c[0]);
    EXPECT_EQ(ExpandFileName(b.p()), 1);
    EXPECT_EQ(b.str(), c[1]) << c[0];
  }
  PathBuf empty("");
  EXPECT_EQ(ExpandFileName(empty.p()), 0);
  // GetDrive is expected to return the root '/' and to expand the name in place as ExpandFileName
  // does.
  PathBuf d("clip");
  EXPECT_EQ(GetDrive(d.p()), '/');
  EXPECT_EQ(d.str(), here + "/clip");
}

TEST_F(Paths, OverlongInputsAreRefusedUnchanged) {
  // Relative: fits the buffer itself but not behind the current directory.
  const std::string rel(MOX_MAX_PATH - 2, 'n');
  // rel fits a buffer alone but overflows once the current directory and a slash go in front;
  // dotted stays too long after "./" is dropped. All four functions must return 0 and keep the
  // text.
  const std::string dotted = "./" + std::string(MOX_MAX_PATH - 4, 'n') + "/";
  for (const std::string& s : {rel, dotted}) {
    PathBuf a(s), b(s), c(s), d(s);
    EXPECT_EQ(ExpandFileName(a.p()), 0);
    EXPECT_EQ(GetDrive(b.p()), 0);
    EXPECT_EQ(IsDirectory(c.p(), 0), 0);
    EXPECT_EQ(GetFilePieces(d.p(), 1, 1, 1, 1), 0);
    for (PathBuf* p : {&a, &b, &c, &d}) EXPECT_EQ(p->str(), s);
  }
  // ".." may bring a text that is long behind the current directory back under the limit.
  PathBuf back(std::string(2000, 'x') + "/../" + std::string(2000, 'y'));
  // The x's cancel against "..", leaving the current directory, a slash and the y's.
  EXPECT_EQ(ExpandFileName(back.p()), 1);
  EXPECT_EQ(back.str(), cwd() + "/" + std::string(2000, 'y'));
  // A text longer than a path buffer is refused even when it would shrink.
  std::string huge = std::string(3000, 'x') + "/../" + std::string(3000, 'y');
  // big is sized to the text alone, longer than any path buffer, so the refusal is expected even
  // though ".." would shorten it.
  std::vector<char> big(huge.begin(), huge.end());
  big.push_back(0);
  EXPECT_EQ(ExpandFileName(big.data()), 0);
  EXPECT_EQ(std::string(big.data()), huge);
}

TEST_F(Paths, IsDirectory) {
  const std::string here = cwd();
  struct Case {
    const char* in;
    int result;
    std::string out;
  };
  // Mode 0 only tests: the text becomes the expanded path without its trailing slash, except "/"
  // itself; empty text names the current directory, while a file or a missing path gives 0.
  const Case cases[] = {
      {"/", 1, "/"},
      {"  /  ", 1, "/"},
      {"/no-such-dir-of-moxtools", 0, "/no-such-dir-of-moxtools"},
      {"video/", 1, here + "/video"},
      {"video/clip.avi", 0, here + "/video/clip.avi"},
      {"", 1, here},
      {"missing/x/", 0, here + "/missing/x"},
  };
  for (const Case& c : cases) {
    PathBuf b(c.in);
    EXPECT_EQ(IsDirectory(b.p(), 0), c.result) << c.in;
    EXPECT_EQ(b.str(), c.out) << c.in;
    EXPECT_EQ(cwd(), here) << "testing never moves the process";
  }
  // Mode 1 changes into the directory found; the call on a file then gives 0 and leaves the
  // process there, which is why f is absolute.
  PathBuf v("video");
  EXPECT_EQ(IsDirectory(v.p(), 1), 1);
  EXPECT_EQ(cwd(), here + "/video");
  PathBuf f(here + "/video/clip.avi");
  EXPECT_EQ(IsDirectory(f.p(), 1), 0);
  EXPECT_EQ(cwd(), here + "/video");
}

TEST_F(Paths, GetFilePieces) {
  const std::string here = cwd();
  // The drive piece d yields only "/", so the path piece p is the rest of the directory without
  // its leading slash.
  const std::string dir = here.substr(1) + "/video/";  // directory piece, without the leading "/"
  struct Case {
    const char* in;
    int d, p, n, e;
    std::string out;
  };
  // Flags d, p, n, e pick drive, path, name and extension; the extension starts at the last dot
  // and includes it.
  const Case cases[] = {
      {"video/clip.avi", 1, 1, 0, 0, "/" + dir},
      {"video/clip.avi", 0, 0, 1, 1, "clip.avi"},
      {"video/clip.avi", 0, 0, 1, 0, "clip"},
      {"video/clip.avi", 0, 0, 0, 1, ".avi"},
      {"video/clip.avi", 1, 1, 1, 0, "/" + dir + "clip"},
      {"video/clip.avi", 1, 1, 1, 1, "/" + dir + "clip.avi"},
      {"video/clip.avi", 0, 1, 0, 0, dir},
      {"video/clip.avi", 1, 0, 0, 0, "/"},
      {"video/clip.avi", 0, 0, 0, 0, ""},
      {" video/new.x.y ", 0, 0, 1, 1, "new.x.y"},  // need not exist
      {"video/new.x.y", 0, 0, 0, 1, ".y"},
      {"a.tar.gz", 0, 0, 1, 0, "a.tar"},
      {"video/noext", 0, 0, 1, 1, "noext"},
      {"video/noext", 0, 0, 0, 1, ""},
      // A directory is all directory: no name and no extension.
      {"video", 1, 1, 1, 1, "/" + dir},
      {"video/", 0, 0, 1, 1, ""},
      {"video", 0, 1, 0, 0, dir},
      {"/", 1, 1, 1, 1, "/"},
      {"/", 0, 1, 1, 1, ""},
      {"   ", 1, 1, 1, 1, ""},
  };
  for (const Case& c : cases) {
    PathBuf b(c.in);
    EXPECT_EQ(GetFilePieces(b.p(), c.d, c.p, c.n, c.e), 1) << c.in;
    EXPECT_EQ(b.str(), c.out) << c.in << " " << c.d << c.p << c.n << c.e;
  }
  EXPECT_EQ(cwd(), here);
}

TEST_F(Paths, CheckForDup) {
  // A hard link and a symbolic link name clip.avi under other names; the cases expect them to
  // count as the same file (0), like spellings differing by "./", ".." or a full path.
  ASSERT_EQ(::link("video/clip.avi", "hard.avi"), 0);
  ASSERT_EQ(::symlink("video/clip.avi", "soft.avi"), 0);
  touch("A.avi");
  touch("a.avi");
  struct Case {
    const char* in;
    const char* out;
    int result;
  };
  const std::string full_clip = cwd() + "/video/clip.avi";
  const Case cases[] = {
      {"video/clip.avi", "video/clip.avi", 0},
      {"./video/clip.avi", "video/../video/clip.avi", 0},
      {"video/clip.avi", full_clip.c_str(), 0},
      {"video/clip.avi", "hard.avi", 0},
      {"soft.avi", "video/clip.avi", 0},
      {"missing.avi", "missing.avi", 0},
      {"video/clip.avi", "out.qab", 1},
      {"A.avi", "a.avi", 1},  // distinct files on a case-sensitive file system
  };
  for (const Case& c : cases) {
    // ScriptedUi records each question asked while it lives; a refusal must ask exactly one error
    // message with only an OK button.
    mox::ui::ScriptedUi ui;
    EXPECT_EQ(CheckForDup(c.in, c.out), c.result) << c.in << " " << c.out;
    auto asked = ui.asked();
    ASSERT_EQ(asked.size(), c.result ? 0u : 1u);
    if (!c.result) {
      EXPECT_EQ(asked[0].text, "Output filename must be different than the input filename.");
      EXPECT_EQ(asked[0].icon, MOX_UI_ERROR);
      EXPECT_EQ(asked[0].buttons, MOX_UI_BUTTONS_OK);
    }
  }
}

TEST_F(Paths, Overwrite) {
  struct Case {
    const char* name;
    int answer;  // -1: none queued (the default is taken)
    int flag;
    int asked;
    int result;
  };
  // A missing name and a directory are never asked about and give 1; for an existing file the flag
  // does not change the question, and with no answer queued the default No gives 0.
  const Case cases[] = {
      {"missing.qab", MOX_UI_NO, 0, 0, 1},
      {"video", MOX_UI_NO, 0, 0, 1},
      {"video/clip.avi", MOX_UI_YES, 0, 1, 1},
      {"video/clip.avi", MOX_UI_YES, 1, 1, 1},
      {"video/clip.avi", MOX_UI_NO, 1, 1, 0},
      {"video/clip.avi", -1, 0, 1, 0},
      {"video/clip.avi", MOX_UI_CANCEL, 0, 1, 0},  // not offered: taken as No
  };
  for (const Case& c : cases) {
    mox::ui::ScriptedUi ui;
    if (c.answer >= 0) ui.answer(c.answer);
    EXPECT_EQ(overwrite(c.name, c.flag), c.result) << c.name;
    auto asked = ui.asked();
    ASSERT_EQ(asked.size(), size_t(c.asked));
    if (c.asked) {
      EXPECT_EQ(asked[0].text, std::string("File ") + c.name + " exists, overwrite?");
      EXPECT_EQ(asked[0].buttons, MOX_UI_BUTTONS_YESNO);
      EXPECT_EQ(asked[0].default_answer, MOX_UI_NO);
      EXPECT_EQ(asked[0].icon, MOX_UI_QUESTION);
    }
  }
}

}  // namespace
