#include "mediaio/filters/field_modes.hpp"

#include <gtest/gtest.h>

#include "support/pictures/picture_writer.hpp"

namespace mox::mediaio {
namespace {

using test::Bgra;

// Rows of a picture 2 pixels wide, each row one colour (channels differ so that alpha is checked).
std::vector<Bgra> RowsOf(const Picture& p) {
  std::vector<Bgra> rows;
  for (uint32_t y = 0; y < p.height; ++y) {
    const Bgra a = test::PixelAt(p, 0, y);
    EXPECT_EQ(test::PixelAt(p, 1, y), a);
    rows.push_back(a);
  }
  return rows;
}

Bgra C(uint8_t v) { return {v, uint8_t(v + 1), uint8_t(v + 2), uint8_t(255 - v)}; }

TEST(FieldModes, RebuildRowsFromTheKeptField) {
  const std::vector<Bgra> four = {C(10), C(21), C(40), C(101)};
  const std::vector<Bgra> five = {C(10), C(21), C(40), C(101), C(7)};
  struct Case {
    const char* what;
    const std::vector<Bgra>* rows;
    uint32_t mode;
    std::vector<Bgra> want;
  } cases[] = {
      // First field: odd rows are the average of their neighbours, the last repeats the row above.
      {"first, 4 rows", &four, 1, {C(10), {25, 26, 27, 230}, C(40), C(40)}},
      {"first, 5 rows", &five, 1, {C(10), {25, 26, 27, 230}, C(40), {23, 24, 25, 231}, C(7)}},
      // Second field: the top repeats row 1, even rows average their neighbours.
      {"second, 4 rows", &four, 2, {C(21), C(21), {61, 62, 63, 194}, C(101)}},
      {"second, 5 rows", &five, 2, {C(21), C(21), {61, 62, 63, 194}, C(101), C(101)}},
      // Blended first field: kept rows become (3 kept + partner) / 4 with the row below; the last
      // kept row of an odd height mixes with the row above.
      //   row 0: (30 + 21) / 4 = 12 (13, 14, alpha (3 x 245 + 234) / 4 = 242)
      //   row 2: (120 + 101) / 4 = 55 (56, 57, (3 x 215 + 154) / 4 = 199)
      //   row 4: (21 + 101) / 4 = 30 (31, 32, (3 x 248 + 154) / 4 = 224)
      {"first blended, 5 rows", &five, 9,
       {{12, 13, 14, 242}, {33, 34, 35, 220}, {55, 56, 57, 199}, {42, 43, 44, 211}, {30, 31, 32, 224}}},
      // Blended second field: kept rows mix with the row above.
      //   row 1: (63 + 10) / 4 = 18 (19, 20, (3 x 234 + 245) / 4 = 236)
      //   row 3: (303 + 40) / 4 = 85 (86, 87, (3 x 154 + 215) / 4 = 169)
      {"second blended, 4 rows", &four, 10,
       {{18, 19, 20, 236}, {18, 19, 20, 236}, {51, 52, 53, 202}, {85, 86, 87, 169}}},
      // Both fields asked: the first wins.
      {"both", &four, 3, {C(10), {25, 26, 27, 230}, C(40), C(40)}},
      // Mode 8 alone and no mode rebuild nothing.
      {"blend alone", &five, 8, five},
      {"none", &five, 0, five},
  };
  for (const Case& c : cases) {
    const Picture src = test::StripedPicture(2, *c.rows);
    Picture out;
    ASSERT_TRUE(ApplyFieldMode(src, c.mode, &out)) << c.what;
    EXPECT_EQ(RowsOf(out), c.want) << c.what;
  }
}

TEST(FieldModes, TwoRowsAndOneRow) {
  const Picture two = test::StripedPicture(2, {C(10), C(30)});
  Picture out;
  ASSERT_TRUE(ApplyFieldMode(two, 1, &out));
  EXPECT_EQ(RowsOf(out), (std::vector<Bgra>{C(10), C(10)}));
  ASSERT_TRUE(ApplyFieldMode(two, 2, &out));
  EXPECT_EQ(RowsOf(out), (std::vector<Bgra>{C(30), C(30)}));
  ASSERT_TRUE(ApplyFieldMode(two, 9, &out));  // (30 + 30) / 4 = 15 ...
  EXPECT_EQ(RowsOf(out), (std::vector<Bgra>{{15, 16, 17, 240}, {15, 16, 17, 240}}));

  const Picture one = test::StripedPicture(3, {C(77)});
  for (uint32_t mode : {1u, 2u, 9u, 10u}) {
    ASSERT_TRUE(ApplyFieldMode(one, mode, &out));
    EXPECT_EQ(out.pixels, one.pixels);
  }
}

TEST(FieldModes, InPlaceAndRefusals) {
  Picture p = test::StripedPicture(2, {C(10), C(21), C(40), C(101)});
  ASSERT_TRUE(ApplyFieldMode(p, 10, &p));
  EXPECT_EQ(RowsOf(p), (std::vector<Bgra>{{18, 19, 20, 236}, {18, 19, 20, 236}, {51, 52, 53, 202}, {85, 86, 87, 169}}));
  Picture indexed, out;
  indexed.Resize(2, 4, true);
  EXPECT_FALSE(ApplyFieldMode(indexed, 1, &out));
}

TEST(FieldModes, FlagsAndSoftening) {
  EXPECT_EQ(FieldModeFromFlags(0), 0u);
  EXPECT_EQ(FieldModeFromFlags(1u << 11), 1u);
  EXPECT_EQ(FieldModeFromFlags(1u << 12), 2u);
  EXPECT_EQ(FieldModeFromFlags(1u << 13), 8u);
  EXPECT_EQ(FieldModeFromFlags((1u << 11) | (1u << 13) | 0x7FF), 9u);
  EXPECT_EQ(FieldSoftenY(8, 0), 12800u);
  EXPECT_EQ(FieldSoftenY(8, 20000), 20000u);
  EXPECT_EQ(FieldSoftenY(9, 0), 0u);
  EXPECT_EQ(FieldSoftenY(0, 300), 300u);
}

}  // namespace
}  // namespace mox::mediaio
