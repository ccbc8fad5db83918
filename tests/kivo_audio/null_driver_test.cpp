// The null sound driver plays nothing but keeps time: it takes bytes from a track's ring at the
// track's byte rate by the library clock, stops counting while the ring is empty, and reports it.
#include <gtest/gtest.h>

#include <atomic>
#include <vector>

#include "kivo/sound/clock.hpp"
#include "kivo/sound/sound_driver.hpp"

namespace mox::kivo {
namespace {

std::atomic<uint32_t> g_ms{500};

TEST(NullDriver, ConsumesTheRingInRealTime) {
  set_clock([] { return g_ms.load(); });
  const SoundDriver& d = null_sound_driver();
  std::vector<uint8_t> ring(8192);
  SoundTrack t;
  t.ring = ring.data();
  t.ring_size = 8192;
  t.play_rate = 8000;  // 16-bit stereo: 32000 bytes per second
  t.channels = 2;
  t.bytes_per_sample = 2;
  ASSERT_TRUE(d.open(&t, 0));
  t.bytes_held = 6000;
  g_ms += 100;
  EXPECT_EQ(d.position(&t), 3200u);
  EXPECT_EQ(t.bytes_held.load(), 2800u);
  EXPECT_EQ(t.read_pos.load(), 3200u);
  EXPECT_FALSE(t.underrun.load());
  g_ms += 1000;  // runs dry after 2800 more bytes and stops counting
  EXPECT_EQ(d.position(&t), 6000u);
  EXPECT_TRUE(t.underrun.load());
  t.bytes_held = 4000;  // the library writes again: time counts from now
  g_ms += 50;
  EXPECT_EQ(d.position(&t), 7600u);
  EXPECT_EQ(t.read_pos.load(), 7600u);
  g_ms += 50;  // wraps at the ring end
  EXPECT_EQ(d.position(&t), 9200u);
  EXPECT_EQ(t.read_pos.load(), 1008u);
  d.stop(&t);
  g_ms += 1000;
  EXPECT_EQ(d.position(&t), 9200u);  // stopped: no time passes
  EXPECT_TRUE(d.start(&t));
  g_ms += 10;
  EXPECT_EQ(d.position(&t), 9520u);
  d.reset(&t);
  EXPECT_EQ(d.position(&t), 0u);
  d.close(&t);
  EXPECT_EQ(t.driver_data, nullptr);
  set_clock(nullptr);
}

}  // namespace
}  // namespace mox::kivo
