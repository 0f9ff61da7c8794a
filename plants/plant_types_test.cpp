/*
 * Checks the plant type table and its two colour lookups. Both lookups are compared with a plain
 * search of kPlantTypes over every one of the 256 × 256 × 256 colours, besides a few hand-picked
 * cases. Exact matching must hit only the key colours. Near-miss matching must hit colours within
 * kNearMissDistance of one key in every component, but never the key itself.
 */
#include "plants/plant_types.h"

#include <cstdlib>
#include <set>

#include <gtest/gtest.h>

namespace plantscatter {
namespace {

// An expected_id of 0 means that no type matches.
struct MatchCase {
  Rgb colour;
  int expected_id;
};

TEST(MatchPlantType, ComparesEachComponentExactly) {
  // Among the cases are one-off components, the legend orange 255,132,0, which is not a key, and
  // the marker colour.
  const MatchCase cases[] = {
      {{0, 255, 255}, 1},   {{0, 255, 254}, 0},   {{0, 0, 255}, 2},     {{255, 0, 255}, 3},
      {{255, 0, 0}, 4},     {{255, 128, 0}, 5},   {{255, 132, 0}, 0},   {{255, 255, 0}, 6},
      {{0, 255, 0}, 7},     {{0, 0, 0}, 8},       {{64, 64, 64}, 9},    {{128, 128, 128}, 10},
      {{127, 127, 127}, 0}, {{65, 64, 64}, 0},    {{30, 30, 30}, 0},    {{255, 255, 255}, 0},
      {{64, 0, 0}, 0},      {{128, 0, 0}, 0},     {{255, 64, 0}, 0},    {{0, 128, 0}, 0},
      {{64, 64, 128}, 0},   {{1, 0, 0}, 0},       {{0, 0, 1}, 0},       {{128, 128, 64}, 0},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(match_plant_type(c.colour), c.expected_id)
        << "colour " << int{c.colour.r} << "," << int{c.colour.g} << "," << int{c.colour.b};
  }
}

// Assertions rather than expectations, so a mismatch stops the 16,777,216-colour sweep at once
// instead of reporting millions of failures.
TEST(MatchPlantType, AgreesWithTheTableForEveryColour) {
  // The fast lookup must give exactly what a plain search of the table gives.
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      for (int b = 0; b < 256; ++b) {
        const Rgb c{static_cast<uint8_t>(r), static_cast<uint8_t>(g), static_cast<uint8_t>(b)};
        int expected = 0;
        for (const PlantType& type : kPlantTypes) {
          // Key colours are distinct, so at most one type can set `expected`.
          if (type.key == c) expected = type.id;
        }
        ASSERT_EQ(match_plant_type(c), expected) << r << "," << g << "," << b;
      }
    }
  }
}

TEST(PlantTypes, TableInvariants) {
  std::set<int> keys;
  for (size_t i = 0; i < kPlantTypes.size(); ++i) {
    const PlantType& type = kPlantTypes[i];
    EXPECT_EQ(type.id, static_cast<int>(i) + 1);
    EXPECT_EQ(type.count_field, 6 + type.id);
    EXPECT_EQ(type.label, "plant " + std::to_string(type.id));
    EXPECT_NE(type.key, kMarkerColour);
    // Packs each key into one 24-bit number, e.g. 255,128,0 becomes 0xFF8000, so the size of the
    // set counts distinct colours.
    keys.insert(type.key.r << 16 | type.key.g << 8 | type.key.b);
    // The same address proves that plant_type(id) returns the table entry at index id - 1, not a
    // copy.
    EXPECT_EQ(&plant_type(type.id), &type);
  }
  EXPECT_EQ(keys.size(), kPlantTypes.size()) << "key colours must be distinct";
  // The three colour columns are separate data.
  EXPECT_EQ(plant_type(5).legend, (Rgb{255, 132, 0}));
  EXPECT_EQ(plant_type(1).scene_rgb[0], 0.5);
  EXPECT_EQ(plant_type(9).scene_rgb[1], 0.25);
}

// Near misses: within the distance in every component of exactly one key colour, never the
// key colour itself; checked against a plain search of the table for every colour.
TEST(NearPlantType, FindsTheOneKeyColourWithinTheDistanceButNotEqual) {
  // 48,64,80 lies 16 from 64 in each component, so it is near type 9. 255,255,239 is near
  // 255,255,255, which is no key, so it gives 0. 96,96,96 lies 32 from both 64 and 128, so it is
  // near no level.
  const MatchCase cases[] = {
      {{255, 132, 0}, 5},   {{16, 16, 255}, 2},   {{0, 0, 255}, 0},    {{30, 30, 30}, 0},
      {{16, 16, 16}, 8},    {{17, 0, 0}, 0},      {{48, 64, 80}, 9},   {{144, 128, 128}, 10},
      {{145, 128, 128}, 0}, {{150, 140, 130}, 0}, {{255, 255, 16}, 6}, {{255, 255, 239}, 0},
      {{96, 96, 96}, 0},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(near_plant_type(c.colour.r, c.colour.g, c.colour.b), c.expected_id)
        << "colour " << int{c.colour.r} << "," << int{c.colour.g} << "," << int{c.colour.b};
  }
  for (int r = 0; r < 256; ++r) {
    for (int g = 0; g < 256; ++g) {
      for (int b = 0; b < 256; ++b) {
        int expected = 0;
        for (const PlantType& type : kPlantTypes) {
          // Within the distance in all three components; being near in one or two components is
          // not enough.
          const bool near = std::abs(r - type.key.r) <= kNearMissDistance &&
                            std::abs(g - type.key.g) <= kNearMissDistance &&
                            std::abs(b - type.key.b) <= kNearMissDistance;
          const bool exact = r == type.key.r && g == type.key.g && b == type.key.b;
          if (near && !exact) expected = type.id;
        }
        ASSERT_EQ(near_plant_type(static_cast<uint8_t>(r), static_cast<uint8_t>(g),
                                  static_cast<uint8_t>(b)),
                  expected)
            << r << "," << g << "," << b;
      }
    }
  }
}

}  // namespace
}  // namespace plantscatter
