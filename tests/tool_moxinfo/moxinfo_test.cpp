// moxinfo as a program: the --json objects of Kivo and Quab files read back field by field, the
// text form beside them, decoding with and without damage, and the exit statuses.
#include <gtest/gtest.h>

#include <cmath>
#include <sstream>
#include <string>
#include <vector>

#include "kivo/format/kivo_format.hpp"
#include "quab/decode/format/quab_format.hpp"
#include "support/kivo/kivo_writer.hpp"
#include "support/quab_file/quab_file_writer.hpp"
#include "support/run_program.hpp"
#include "support/temp_dir.hpp"
#include "tool_moxinfo/mini_json.hpp"

namespace mox::testing {
namespace {

// Puts the program path in front of the arguments and hands them to run_program with the temporary
// folder's path; the tests read the result as status, out and err.
RunResult moxinfo(const TempDir& dir, std::vector<std::string> args) {
  args.insert(args.begin(), MOXINFO_PROGRAM);
  return run_program(args, dir.path());
}

// Parses each output line on its own, because --json writes one object per line. A line that fails
// to parse fails the test here and is left out, so the size checks that follow also report it.
// Empty output gives an empty vector.
std::vector<Json> json_lines(const std::string& out) {
  std::vector<Json> objects;
  std::istringstream in(out);
  for (std::string line; std::getline(in, line);) {
    std::optional<Json> j = JsonReader::parse(line);
    EXPECT_TRUE(j) << "not one JSON value: " << line;
    if (j) objects.push_back(*j);
  }
  return objects;
}

// The rate is passed as the Kivo frame_rate; the expected JSON rate is derived from it through
// kivo::frame_duration rather than taken as 66.
constexpr int32_t kKivoRate = 66;
// Three frames of 440 PCM bytes each, so a clean decode reports 3 * 440 = 1320 sound bytes.
constexpr uint32_t kKivoFrames = 3, kPcmBytesPerFrame = 440;

// A 32 x 16 Kivo file with a raw 16-bit mono track; `damaged` replaces the later frames' video
// with bytes that cannot be decoded.
std::vector<uint8_t> kivo_file(bool damaged) {
  kivo::testing::KivoFileSpec desc;
  desc.width = 32;
  desc.height = 16;
  desc.frame_rate = kKivoRate;
  // The track word joins the sample rate 11025 with two flag bits; no stereo flag is set, and the
  // tests expect a mono, 16-bit, raw PCM track at 11025 Hz.
  desc.audio_format[0] = 11025 | kivo::kAudioHasData | kivo::kAudio16Bit;
  // Only frame 0 carries the palette; later frames rely on it.
  const kivo::Palette palette = kivo::testing::random_palette(3);
  for (uint32_t f = 0; f < kKivoFrames; ++f) {
    kivo::testing::FrameSpec& frame = desc.frames.emplace_back();
    if (f == 0) frame.palette = palette;
    std::vector<uint8_t> picture(32 * 16);
    // Each frame gets a different pattern that stays within palette entries 0 to 6; for example,
    // frame 1 at pixel 8 gives (8 / 4 + 5) % 7 = 0.
    for (size_t i = 0; i < picture.size(); ++i) picture[i] = static_cast<uint8_t>((i / 4 + f * 5) % 7);
    frame.picture = picture;
    // Frame 0 always stays decodable; only frames 1 and 2 lose their picture and get 64 bytes of
    // 0xFF as video instead.
    if (damaged && f > 0) {
      frame.picture.reset();
      frame.video_bytes = std::vector<uint8_t>(64, 0xFF);
    }
    std::vector<uint8_t> pcm(kPcmBytesPerFrame);
    for (size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<uint8_t>(i * 3 + f);
    // One sound chunk per frame holds that frame's 440 PCM bytes, so every frame is larger than
    // 440 bytes.
    frame.chunks.push_back({1, pcm, std::nullopt});
  }
  return kivo::testing::write_kivo(desc).bytes;
}

// A 16 x 16 Quab container of version i with one track (ID 7) and frames 0 and 3 of 5 as key
// frames; the video bytes are a pattern, not real planes, so decoding finds damage.
test::QuabFileSpec quab_spec() {
  test::QuabFileSpec desc;
  // 25 / 2 gives the 12.5 frames per second that QuabFactsAsJson expects, along with the fraction
  // [25, 2].
  desc.rate_num = 25;
  desc.rate_div = 2;
  desc.tracks.push_back({22050 | quab::kTrack16Bit | quab::kTrackStereo | quab::kTrackDct, 7});
  for (uint32_t f = 0; f < 5; ++f) {
    test::QuabFrameSpec frame;
    // f % 3 == 0 marks frames 0 and 3, which makes key_frames 2.
    frame.key = f % 3 == 0;
    // One audio entry per frame for the single track, with no packet given.
    frame.audio.push_back(std::nullopt);
    // The video sizes are 48, 64, 80, 96 and 112 bytes, so the largest frame is at least 48 + 16 *
    // 4 = 112; the fill byte is f * 11.
    frame.video.assign(48 + 16 * f, static_cast<uint8_t>(f * 11));
    desc.frames.push_back(std::move(frame));
  }
  return desc;
}

// Each test gets its own temporary folder. write stores the bytes there and returns the full path,
// which the JSON "file" field must echo unchanged.
class MoxinfoTest : public ::testing::Test {
 protected:
  std::string write(const std::string& name, const std::vector<uint8_t>& bytes) {
    const std::string path = dir_.file(name);
    write_bytes(path, bytes);
    return path;
  }
  TempDir dir_;
};

TEST_F(MoxinfoTest, KivoFactsAsJson) {
  const std::vector<uint8_t> bytes = kivo_file(false);
  const std::string path = write("movie.kvo", bytes);
  const RunResult r = moxinfo(dir_, {"--json", path});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Json> objects = json_lines(r.out);
  ASSERT_EQ(objects.size(), 1u);
  const Json& o = objects[0];
  EXPECT_EQ(o["file"].text, path);
  EXPECT_EQ(o["kind"].text, "Kivo file");
  EXPECT_TRUE(o["ok"].boolean);
  EXPECT_FALSE(o.has("error"));
  EXPECT_EQ(o["signature"].text, "KVO2");
  // file_bytes must equal the exact number of bytes written, not a count derived from the header.
  EXPECT_EQ(o["file_bytes"].number, double(bytes.size()));
  EXPECT_EQ(o["width"].number, 32);
  EXPECT_EQ(o["height"].number, 16);
  EXPECT_EQ(o["stored_width"].number, 32);
  EXPECT_EQ(o["stored_height"].number, 16);
  EXPECT_EQ(o["frames"].number, kKivoFrames);
  EXPECT_EQ(o["key_frames"].type, Json::Type::kNull);  // Kivo frames carry no key mark
  // The expected rate is 100000 divided by kivo::frame_duration(66), allowing a difference of
  // 1e-3.
  EXPECT_NEAR(o["frame_rate"].number, 100000.0 / kivo::frame_duration(kKivoRate), 1e-3);
  ASSERT_EQ(o["tracks"].items.size(), 1u);
  const Json& t = o["tracks"][0];
  EXPECT_EQ(t["track"].number, 0);
  EXPECT_EQ(t["rate"].number, 11025);
  EXPECT_EQ(t["bits"].number, 16);
  EXPECT_EQ(t["channels"].number, 1);
  EXPECT_EQ(t["coding"].text, "raw PCM");
  // Strictly greater than 440, because a frame's size includes its video as well as its 440 PCM
  // bytes.
  EXPECT_GT(o["largest_frame"].number, kPcmBytesPerFrame);
  // The peak-rate window holds at least the largest frame, and for this file it is expected to
  // start at frame 1.
  EXPECT_GE(o["peak_rate"]["bytes"].number, o["largest_frame"].number);
  EXPECT_EQ(o["peak_rate"]["first_frame"].number, 1);
  // Without --decode, the object has no decode member at all.
  EXPECT_FALSE(o.has("decode"));

  // The text form says the same in its own words, unchanged by the JSON form.
  const RunResult text = moxinfo(dir_, {path});
  ASSERT_EQ(text.status, 0);
  // The header lines must come first and in this order; rfind(head, 0) == 0 checks that the output
  // begins with them. The track line may appear anywhere after.
  const std::string head = path + ": Kivo file\n  signature: KVO2\n  size: " + std::to_string(bytes.size()) +
                           " bytes\n  picture: 32 x 16\n  frames: 3\n";
  EXPECT_EQ(text.out.rfind(head, 0), 0u) << text.out;
  EXPECT_NE(text.out.find("  track 0: 11025 Hz, 16-bit, mono, raw PCM\n"), std::string::npos) << text.out;
}

TEST_F(MoxinfoTest, QuabFactsAsJson) {
  const std::vector<uint8_t> bytes = test::build_quab_file(quab_spec());
  const std::string path = write("movie.qab", bytes);
  const RunResult r = moxinfo(dir_, {"--json", path});
  ASSERT_EQ(r.status, 0) << r.err;
  const std::vector<Json> objects = json_lines(r.out);
  ASSERT_EQ(objects.size(), 1u);
  const Json& o = objects[0];
  EXPECT_EQ(o["kind"].text, "Quab file");
  EXPECT_TRUE(o["ok"].boolean);
  // The signature of a version-i container, matching what quab_spec builds.
  EXPECT_EQ(o["signature"].text, "QABi");
  EXPECT_EQ(o["file_bytes"].number, double(bytes.size()));
  EXPECT_EQ(o["width"].number, 16);
  EXPECT_EQ(o["height"].number, 16);
  EXPECT_EQ(o["frames"].number, 5);
  EXPECT_EQ(o["key_frames"].number, 2);
  EXPECT_DOUBLE_EQ(o["frame_rate"].number, 12.5);
  ASSERT_EQ(o["frame_rate_fraction"].items.size(), 2u);
  EXPECT_EQ(o["frame_rate_fraction"][0].number, 25);
  EXPECT_EQ(o["frame_rate_fraction"][1].number, 2);
  ASSERT_EQ(o["tracks"].items.size(), 1u);
  const Json& t = o["tracks"][0];
  EXPECT_EQ(t["rate"].number, 22050);
  EXPECT_EQ(t["bits"].number, 16);
  EXPECT_EQ(t["channels"].number, 2);
  EXPECT_EQ(t["coding"].text, "transform-coded (DCT)");
  EXPECT_EQ(t["id"].number, 7);
  EXPECT_TRUE(t.has("largest_packet"));
  // Compared with 112, the largest video payload in quab_spec; container overhead may make the
  // frame larger.
  EXPECT_GE(o["largest_frame"].number, 48 + 16 * 4);
  EXPECT_GE(o["peak_rate"]["bytes"].number, o["largest_frame"].number);
  EXPECT_EQ(o["peak_rate"]["first_frame"].number, 1);
}

// A clean Kivo, a Kivo whose frames 1 and 2 cannot be decoded, and a Quab whose patterned video
// cannot be decoded. Only the first case must report no damaged frames.
TEST_F(MoxinfoTest, DecodingAddsWhatItFoundDamageIncluded) {
  struct Case {
    const char* name;
    std::vector<uint8_t> bytes;
    bool damage;
  };
  const Case cases[] = {
      {"clean.kvo", kivo_file(false), false},
      {"damaged.kvo", kivo_file(true), true},
      {"patterned.qab", test::build_quab_file(quab_spec()), true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    const std::string path = write(c.name, c.bytes);
    const RunResult r = moxinfo(dir_, {"--decode", "--json", path});
    // Damage found while decoding still leaves the exit status at 0 and "ok" true.
    EXPECT_EQ(r.status, 0) << r.err;
    const std::vector<Json> objects = json_lines(r.out);
    ASSERT_EQ(objects.size(), 1u);
    const Json& o = objects[0];
    EXPECT_TRUE(o["ok"].boolean);
    EXPECT_TRUE(o.has("frames")) << "the facts come with the decoding";
    const Json& d = o["decode"];
    ASSERT_EQ(d.type, Json::Type::kObject) << r.out;
    // The decoded frame count matches the header count even when frames are damaged, and
    // ended_early stays false.
    EXPECT_EQ(d["frames"].number, o["frames"].number);
    EXPECT_GE(d["seconds"].number, 0);
    EXPECT_EQ(d["tracks"].number, 1);
    EXPECT_EQ(d["damaged_frames"].number > 0, c.damage) << r.out;
    EXPECT_FALSE(d["ended_early"].boolean);
    // Only the clean Kivo has a known sound total: 3 frames * 440 bytes = 1320.
    if (std::string(c.name) == "clean.kvo") EXPECT_EQ(d["sound_bytes"].number, kKivoFrames * kPcmBytesPerFrame);

    // The text form reports the same damage.
    const RunResult text = moxinfo(dir_, {"--decode", path});
    EXPECT_EQ(text.status, 0);
    // The text form prints the damaged-frames line only when there is damage, so its presence is
    // compared with c.damage.
    EXPECT_EQ(text.out.find("  damaged frames: ") != std::string::npos, c.damage) << text.out;
  }
}

// Five files: a readable Kivo, the eight-byte PNG signature, a path that does not exist, an empty
// file and a Kivo cut to 40 bytes. One failure is enough for status 1, but every file still gets
// its own object, in argument order.
TEST_F(MoxinfoTest, FailuresAreObjectsToo) {
  const std::string good = write("good.kvo", kivo_file(false));
  const std::string png = write("still.png", {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'});
  const std::string empty = write("empty.kvo", {});
  std::vector<uint8_t> cut = kivo_file(false);
  cut.resize(40);
  const std::string truncated = write("cut.kvo", cut);
  const RunResult r = moxinfo(dir_, {"--json", good, png, dir_.file("missing.qab"), empty, truncated});
  EXPECT_EQ(r.status, 1);
  const std::vector<Json> objects = json_lines(r.out);
  ASSERT_EQ(objects.size(), 5u);
  EXPECT_TRUE(objects[0]["ok"].boolean);
  struct Want {
    size_t index;
    const char* kind;  // null: no kind known
    const char* error_part;
  };
  for (const Want& w : {Want{1, "PNG image", "not a file this tool reads"}, Want{2, nullptr, "cannot read"},
                        Want{3, nullptr, "empty file"}, Want{4, "Kivo file", ""}}) {
    const Json& o = objects[w.index];
    SCOPED_TRACE(o["file"].text);
    EXPECT_FALSE(o["ok"].boolean);
    if (w.kind)
      EXPECT_EQ(o["kind"].text, w.kind);
    else
      EXPECT_EQ(o["kind"].type, Json::Type::kNull);
    EXPECT_EQ(o["error"].type, Json::Type::kString);
    EXPECT_NE(o["error"].text.find(w.error_part), std::string::npos) << o["error"].text;
    // A failed object carries no facts, such as frames.
    EXPECT_FALSE(o.has("frames"));
  }
}

TEST_F(MoxinfoTest, NamesWithAwkwardCharactersSurviveTheJson) {
  const std::vector<uint8_t> bytes = kivo_file(false);
  // The newline in the last name must be escaped in the output. Otherwise json_lines would split
  // the object at it and find more than one line.
  for (const std::string name : {"a \"quoted\" name.kvo", "back\\slash\ttab.kvo", "caf\xC3\xA9.kvo", "line\nbreak.kvo"}) {
    const std::string path = write(name, bytes);
    const RunResult r = moxinfo(dir_, {"--json", path});
    ASSERT_EQ(r.status, 0) << r.err;
    const std::vector<Json> objects = json_lines(r.out);
    ASSERT_EQ(objects.size(), 1u) << r.out;
    EXPECT_EQ(objects[0]["file"].text, path);
  }
  // A byte that is not UTF-8 becomes U+FFFD, and the line stays valid JSON.
  const std::string path = write("bad\xFF.kvo", bytes);
  const RunResult r = moxinfo(dir_, {"--json", path});
  ASSERT_EQ(r.status, 0);
  const std::vector<Json> objects = json_lines(r.out);
  ASSERT_EQ(objects.size(), 1u);
  EXPECT_EQ(objects[0]["file"].text, dir_.file("bad\xEF\xBF\xBD.kvo"));
}

// The expected statuses are 0 when all goes well, 1 when any named file fails, and 2 for a usage
// error, which must also leave stdout empty. An empty out_part or err_part always matches, because
// find("") returns 0.
TEST_F(MoxinfoTest, ExitStatuses) {
  const std::string good = write("good.kvo", kivo_file(false));
  const std::string missing = dir_.file("missing.kvo");
  struct Case {
    std::vector<std::string> args;
    int status;
    const char* out_part;  // expected in stdout
    const char* err_part;  // expected in stderr
  };
  const Case cases[] = {
      {{good}, 0, "Kivo file", ""},
      {{"--json", good}, 0, "\"ok\":true", ""},
      {{good, missing}, 1, "cannot read", ""},
      {{"--decode", missing}, 1, "cannot read", ""},
      {{"--json", "--decode", missing, good}, 1, "\"ok\":false", ""},
      {{}, 2, "", "no file named"},
      {{"--json"}, 2, "", "no file named"},
      {{"--frobnicate", good}, 2, "", "unknown switch --frobnicate"},
      {{"--help"}, 0, "--json", ""},
      {{"--version"}, 0, "moxinfo (Moxtools) ", ""},
      {{"--", "--help"}, 1, "--help: cannot read", ""},
  };
  for (const Case& c : cases) {
    std::string line;
    // Joins the arguments into one line, so a failure shows which command line caused it.
    for (const std::string& a : c.args) line += a + " ";
    SCOPED_TRACE(line);
    const RunResult r = moxinfo(dir_, c.args);
    EXPECT_EQ(r.status, c.status);
    EXPECT_NE(r.out.find(c.out_part), std::string::npos) << r.out;
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << r.err;
    if (c.status == 2) EXPECT_EQ(r.out, "");
  }
}

}  // namespace
}  // namespace mox::testing
