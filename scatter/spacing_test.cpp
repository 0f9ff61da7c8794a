#include "scatter/spacing.h"

#include <algorithm>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "png/png_encode.h"
#include "png/png_fixtures.h"
#include "scatter/pixel_keys.h"
#include "scatter/scatter.h"

namespace plantscatter {
namespace {

using fixtures::filled_image;

void fill_rect(Image* image, uint32_t x0, uint32_t y0, uint32_t w, uint32_t h, Rgb colour) {
  for (uint32_t y = y0; y < y0 + h; ++y) {
    for (uint32_t x = x0; x < x0 + w; ++x) image->set_pixel(x, y, colour);
  }
}

PlantCounts counts_of(std::initializer_list<std::pair<int, int64_t>> list) {
  PlantCounts counts;
  for (const auto& [id, n] : list) counts[id] = n;
  return counts;
}

PlantSpacings spacings_of(std::initializer_list<std::pair<int, double>> list) {
  PlantSpacings spacings;
  for (const auto& [id, d] : list) spacings[id] = static_cast<int64_t>(d * kSpacingUnit + 0.5);
  return spacings;
}

// Scatters the picture both ways the program reads a map: whole, and streamed from a PNG
// file. Both must agree; returns the first's outcome.
bool scatter_both(const Image& image, const PlantCounts& counts, const PlantSpacings& spacings,
                  uint64_t seed, std::vector<PlantRecord>* plants, std::string* error) {
  // ctest runs tests as processes side by side: each gets a file of its own.
  const testing::TestInfo* test = testing::UnitTest::GetInstance()->current_test_info();
  const std::filesystem::path file = std::filesystem::path(testing::TempDir()) /
                                     (std::string("spacing_test_") + test->name() + ".png");
  Random whole_rng(seed);
  const bool whole =
      scatter_image(image, counts, whole_rng, plants, error, {}, spacings, file.string());

  std::string write_error;
  EXPECT_TRUE(encode_png_file(image, file, &write_error)) << write_error;
  Random streamed_rng(seed);
  ScatterResult streamed;
  std::string streamed_error;
  const bool ok = scatter_png_file(file, counts, streamed_rng, DecodeLimits{}, &streamed,
                                   &streamed_error, {}, spacings);
  std::filesystem::remove(file);
  EXPECT_EQ(ok, whole) << streamed_error;
  if (ok && whole) {
    EXPECT_EQ(streamed.plants, *plants) << "seed " << seed;
    // Both took the same draws, so the export's draws that follow agree too.
    EXPECT_EQ(whole_rng.next(), streamed_rng.next());
  } else {
    EXPECT_EQ(streamed_error, *error);
  }
  return whole;
}

TEST(SpacingText, StrictAndLenientRules) {
  struct Case {
    std::string_view text;
    bool strict_ok;
    int64_t strict;   // when strict_ok
    int64_t lenient;  // spacing_from_text
  };
  const Case cases[] = {
      {"0", true, 0, 0},
      {"8", true, 8'000'000, 8'000'000},
      {"2.5", true, 2'500'000, 2'500'000},
      {"007.250", true, 7'250'000, 7'250'000},
      {"0.000001", true, 1, 1},
      {"1.0000001", false, 0, 1'000'000},  // a seventh decimal is refused or dropped
      {"99999999999999999999", true, kMaxSpacing, kMaxSpacing},
      {"", false, 0, 0},
      {".5", false, 0, 500'000},
      {"5.", false, 0, 5'000'000},
      {"-3", false, 0, -3'000'000},
      {"+3", false, 0, 3'000'000},
      {"  \t4.5 px", false, 0, 4'500'000},
      {"1.2.3", false, 0, 1'200'000},
      {"1e3", false, 0, 1'000'000},
      {"$1F", false, 0, 0},
      {"- 5", false, 0, 0},
  };
  for (const Case& c : cases) {
    int64_t value = -42;
    EXPECT_EQ(parse_spacing(c.text, &value), c.strict_ok) << c.text;
    if (c.strict_ok) {
      EXPECT_EQ(value, c.strict) << c.text;
    }
    EXPECT_EQ(spacing_from_text(c.text), c.lenient) << c.text;
  }
  for (int64_t micro : {int64_t{0}, int64_t{8'000'000}, int64_t{2'500'000}, int64_t{1},
                        int64_t{-3'000'000}, int64_t{12'345'678}, kMaxSpacing}) {
    int64_t back = 0;
    const std::string text = spacing_text(micro);
    if (micro >= 0) {
      EXPECT_TRUE(parse_spacing(text, &back)) << text;
      EXPECT_EQ(back, micro) << text;
    } else {
      EXPECT_EQ(spacing_from_text(text), micro) << text;
    }
  }
  EXPECT_EQ(spacing_text(2'500'000), "2.5");
  EXPECT_EQ(spacing_text(1), "0.000001");

  std::string error;
  EXPECT_TRUE(check_spacings(spacings_of({{1, 3}, {10, 0}}), &error));
  PlantSpacings negative;
  negative[4] = -2'000'000;
  EXPECT_FALSE(check_spacings(negative, &error));
  EXPECT_EQ(error, "The spacing of plant 4 is -2; a spacing cannot be negative.");
}

TEST(SpacingRule, TooCloseBoundIsTheSquareRoundedUp) {
  // Against the bound computed directly where that fits in 64 bits.
  for (int64_t a = 0; a <= 40'000'000; a += 1'250'000 - 7) {
    for (int64_t b :
         {int64_t{0}, int64_t{1}, int64_t{500'000}, int64_t{6'000'000}, int64_t{33'333'333}}) {
      const uint64_t s = static_cast<uint64_t>(a + b);
      const uint64_t quarter = uint64_t{4} * kSpacingUnit * kSpacingUnit;
      EXPECT_EQ(too_close_below(a, b), (s * s + quarter - 1) / quarter) << a << " " << b;
    }
  }
  // Exactly D apart is allowed, anything closer is not.
  EXPECT_EQ(too_close_below(10'000'000, 10'000'000), 100u);
  EXPECT_EQ(too_close_below(2'500'000, 0), 2u);  // 1.25 px: only neighbours sharing an edge
  // The largest spacings stay exact and above any distance in a map.
  EXPECT_EQ(too_close_below(kMaxSpacing, kMaxSpacing), uint64_t{100'000'000'000'000});
  EXPECT_EQ(too_close_below(kMaxSpacing * 3, -5), too_close_below(kMaxSpacing, 0));
}

TEST(SpacingDivider, QuotientsAreExact) {
  // Pixel indexes (up to a million by a million pixels) and coordinates by map widths and
  // cell sides, at and beside the multiples where a rounded reciprocal would slip.
  Random rng(5);
  for (uint64_t divisor :
       {uint64_t{1}, uint64_t{2}, uint64_t{3}, uint64_t{6}, uint64_t{7}, uint64_t{8192},
        uint64_t{32767}, uint64_t{999'983}, uint64_t{1'000'000}, (uint64_t{1} << 20) + 1}) {
    const Divider by(divisor);
    for (uint64_t q : {uint64_t{0}, uint64_t{1}, uint64_t{12345}, uint64_t{999'999},
                       uint64_t{1} << 20, (uint64_t{1} << 40) / divisor}) {
      for (int64_t off : {-2, -1, 0, 1, 2}) {
        const int64_t n = static_cast<int64_t>(q * divisor) + off;
        if (n < 0) continue;
        EXPECT_EQ(by(static_cast<uint64_t>(n)), static_cast<uint64_t>(n) / divisor)
            << n << " / " << divisor;
      }
    }
    for (int k = 0; k < 2000; ++k) {
      const uint64_t n = rng.below_or_equal(uint64_t{1} << 41);
      EXPECT_EQ(by(n), n / divisor) << n << " / " << divisor;
    }
  }
}

TEST(SpacingDivider, SmallQuotientsAreExact) {
  // Pixel coordinates (below 2^23) by cell sides up to the widest cell, exhaustively for
  // small divisors and at and beside every multiple for the rest.
  for (uint32_t divisor = 1; divisor <= 64; ++divisor) {
    const SmallDivider by(divisor);
    for (uint32_t n = 0; n < (1u << 23); n += (n < (1u << 16) ? 1 : 97)) {
      ASSERT_EQ(by(n), n / divisor) << n << " / " << divisor;
    }
  }
  for (uint32_t divisor : {65u, 1000u, 4093u, 8192u, 32767u, (1u << 17) - 1}) {
    const SmallDivider by(divisor);
    for (uint32_t q = 0; q * uint64_t{divisor} < (1u << 23); ++q) {
      for (uint32_t n : {q * divisor, q * divisor + divisor - 1}) {
        if (n >= (1u << 23)) continue;
        ASSERT_EQ(by(n), q) << n << " / " << divisor;
      }
      if (q > 0) {
        ASSERT_EQ(by(q * divisor - 1), q - 1) << q * divisor - 1 << " / " << divisor;
      }
    }
    ASSERT_EQ(by((1u << 23) - 1), ((1u << 23) - 1) / divisor) << divisor;
  }
}

TEST(SpacedPlacementGrid, AgreesWithCheckingEveryPlant) {
  // The grid must refuse exactly the candidates that stand too close to some plant placed
  // before: checked against every plant, for cells of the spacing's width, cells that hold
  // many plants (a type without spacing beside a wide one), cells widened on a large map
  // with few plants, spacings wider than the widest cell, and candidates along cell
  // borders and map edges.
  struct Case {
    const char* name;
    uint32_t width, height;
    PlantSpacings spacings;
    PlantCounts counts;
    uint32_t window;  // candidates fall in windows of this size at two opposite corners
  };
  const Case cases[] = {
      {"one type", 300, 200, spacings_of({{3, 6}}), counts_of({{3, 5000}}), 90},
      {"crowded cells", 120, 80, spacings_of({{2, 20}, {5, 2.5}}),
       counts_of({{1, 3000}, {2, 300}, {5, 3000}}), 120},
      {"widened cells", 200'000, 150'000, spacings_of({{1, 3}, {4, 7.5}}),
       counts_of({{1, 20}, {4, 20}}), 200},
      {"wider than a cell", 100'000, 70'000, spacings_of({{6, 40'000}, {8, 33'000}}),
       counts_of({{6, 10}, {8, 10}}), 100'000},
  };
  for (const Case& c : cases) {
    SpacedPlacement placement(c.spacings, c.counts, c.width, c.height);
    std::vector<SpacedPlacement::Spot> placed;
    std::set<std::pair<uint32_t, uint32_t>> offered;
    Random rng(11);
    for (int type = 1; type <= kPlantTypeCount; ++type) {
      for (int64_t k = 0; k < c.counts[type] * 4; ++k) {
        const bool far = rng.below_or_equal(1) == 1;
        const uint32_t wx = std::min(c.window, c.width), wy = std::min(c.window, c.height);
        uint32_t x = static_cast<uint32_t>(rng.below_or_equal(wx - 1));
        uint32_t y = static_cast<uint32_t>(rng.below_or_equal(wy - 1));
        if (far) {
          x = c.width - 1 - x;
          y = c.height - 1 - y;
        }
        if (!offered.insert({x, y}).second) continue;
        bool clear = true;
        for (const SpacedPlacement::Spot& p : placed) {
          const int64_t dx = int64_t{p.x} - x, dy = int64_t{p.y} - y;
          if (static_cast<uint64_t>(dx * dx + dy * dy) <
              too_close_below(c.spacings[type], c.spacings[p.type_id])) {
            clear = false;
            break;
          }
        }
        ASSERT_EQ(placement.try_place(x, y, type), clear)
            << c.name << ": type " << type << " at " << x << "," << y;
        if (clear) placed.push_back({x, y, type});
      }
    }
    EXPECT_GT(placed.size(), 2u) << c.name;
    EXPECT_LT(placed.size(), offered.size()) << c.name;
  }
}

TEST(SpacingScatter, TwoPatchesFarApartTakeOnePlantEach) {
  // Two 3 x 3 patches of type 2, 100 px apart: at spacing 10 only one plant fits in each.
  Image image = filled_image(110, 20);
  fill_rect(&image, 2, 5, 3, 3, plant_type(2).key);
  fill_rect(&image, 102, 5, 3, 3, plant_type(2).key);
  const PlantSpacings spacings = spacings_of({{2, 10}});
  for (uint64_t seed = 0; seed < 12; ++seed) {
    std::vector<PlantRecord> plants;
    std::string error;
    ASSERT_TRUE(scatter_both(image, counts_of({{2, 2}}), spacings, seed, &plants, &error)) << error;
    ASSERT_EQ(plants.size(), 2u);
    std::set<bool> left;
    for (const PlantRecord& p : plants) left.insert(p.x < 50);
    EXPECT_EQ(left, (std::set<bool>{true, false})) << "seed " << seed;
  }
  std::vector<PlantRecord> plants{{7, 7, 7}};
  std::string error;
  EXPECT_FALSE(scatter_both(image, counts_of({{2, 3}}), spacings, 5, &plants, &error));
  EXPECT_EQ(error,
            "Not enough room for the plants at their spacing; nothing was placed.\n"
            "plant 2: 3 requested, only 2 could be placed 10 px apart on the 18 pixels of its "
            "colour");
  EXPECT_EQ(plants, (std::vector<PlantRecord>{{7, 7, 7}})) << "output touched on refusal";

  // The largest spacing there is leaves room for one plant in the map.
  PlantSpacings widest;
  widest[2] = kMaxSpacing;
  EXPECT_FALSE(scatter_both(image, counts_of({{2, 2}}), widest, 5, &plants, &error));
  EXPECT_NE(error.find("plant 2: 2 requested, only 1 could be placed 10000000 px apart"),
            std::string::npos)
      << error;
  ASSERT_TRUE(scatter_both(image, counts_of({{2, 1}}), widest, 5, &plants, &error)) << error;
}

TEST(SpacingScatter, FootprintsOfOtherTypesAreKeptClear) {
  // Row 0: one pixel of type 1 at x 0, type 2 at x 1 to 6. Type 1 is placed first; type 2
  // must stay (D1 + D2) / 2 from it, and D2 from its own plants.
  Image image = filled_image(7, 1);
  image.set_pixel(0, 0, plant_type(1).key);
  fill_rect(&image, 1, 0, 6, 1, plant_type(2).key);
  struct Case {
    double d1, d2;
    int64_t count2;
    uint32_t min_x;          // the nearest type 2 may come to type 1
    std::set<uint32_t> xs2;  // the only placement there is, if there is just one
    std::string message;     // for a refusal
  };
  const Case cases[] = {
      {8, 0, 3, 4, {4, 5, 6}, ""},  // 4 apart from type 1, no spacing among themselves
      {8,
       0,
       4,
       4,
       {},
       "plant 2: 4 requested, only 3 could be placed clear of the other "
       "plants' footprints on the 6 pixels of its colour"},
      {4, 4, 1, 4, {}, ""},  // 4 from type 1 and from each other: one of x 4 to 6
      {4, 4, 2, 4, {}, "plant 2: 2 requested, only 1 could be placed 4 px apart on the 6 pixels"},
      {0, 5, 2, 3, {}, "plant 2: 2 requested, only 1 could be placed 5 px apart"},
      {2, 2, 2, 2, {}, ""},  // x 2 to 6, 2 apart; three would fit, but greedy may miss them
  };
  for (const Case& c : cases) {
    const PlantCounts counts = counts_of({{1, 1}, {2, c.count2}});
    const PlantSpacings spacings = spacings_of({{1, c.d1}, {2, c.d2}});
    SCOPED_TRACE(testing::Message() << "D1 " << c.d1 << " D2 " << c.d2 << " count " << c.count2);
    for (uint64_t seed = 0; seed < 6; ++seed) {
      std::vector<PlantRecord> plants;
      std::string error;
      const bool ok = scatter_both(image, counts, spacings, seed, &plants, &error);
      if (!c.message.empty()) {
        EXPECT_FALSE(ok);
        EXPECT_NE(error.find(c.message), std::string::npos) << error;
        continue;
      }
      ASSERT_TRUE(ok) << error;
      ASSERT_EQ(plants.front(), (PlantRecord{0, 0, 1}));
      std::set<uint32_t> xs;
      for (size_t i = 1; i < plants.size(); ++i) xs.insert(plants[i].x);
      ASSERT_EQ(static_cast<int64_t>(xs.size()), c.count2);
      EXPECT_GE(*xs.begin(), c.min_x);
      if (!c.xs2.empty()) {
        EXPECT_EQ(xs, c.xs2);
      }
    }
  }
}

TEST(SpacingScatter, NoEffectiveSpacingGivesThePlainResult) {
  // Spacings that constrain nothing still run the greedy placement; its plants and draws
  // must be exactly the plain sampler's.
  Image image = filled_image(120, 90);
  Random paint(4);
  const Rgb palette[] = {plant_type(1).key, plant_type(3).key, plant_type(7).key, {1, 2, 3}};
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      image.set_pixel(x, y, palette[paint.below_or_equal(3)]);
    }
  }
  const PlantCounts counts = counts_of({{1, 300}, {3, 5}, {7, 2000}});
  Random plain_rng(77);
  std::vector<PlantRecord> plain;
  std::string error;
  ASSERT_TRUE(scatter_image(image, counts, plain_rng, &plain, &error)) << error;
  for (const PlantSpacings& spacings :
       {spacings_of({{5, 12}}), spacings_of({{1, 0.5}, {7, 0.9}}), PlantSpacings{}}) {
    std::vector<PlantRecord> spaced;
    ASSERT_TRUE(scatter_both(image, counts, spacings, 77, &spaced, &error)) << error;
    EXPECT_EQ(spaced, plain);
  }
}

// Every pair of plants keeps its distance, checked pair by pair.
void expect_spaced(const std::vector<PlantRecord>& plants, const PlantSpacings& spacings) {
  for (size_t i = 0; i < plants.size(); ++i) {
    for (size_t j = i + 1; j < plants.size(); ++j) {
      const double dx = double(plants[i].x) - double(plants[j].x);
      const double dy = double(plants[i].y) - double(plants[j].y);
      const double need =
          (double(spacings[plants[i].type_id]) + double(spacings[plants[j].type_id])) /
          (2.0 * kSpacingUnit);
      ASSERT_GE(dx * dx + dy * dy + 1e-9, need * need)
          << plants[i].x << "," << plants[i].y << " type " << plants[i].type_id << " and "
          << plants[j].x << "," << plants[j].y << " type " << plants[j].type_id;
    }
  }
}

TEST(SpacingScatter, LargerRandomMapKeepsEveryPairApart) {
  // Patches of several colours with ragged edges, plants of several types and spacings.
  Image image = filled_image(300, 220);
  Random paint(9);
  const Rgb palette[] = {
      plant_type(1).key, plant_type(2).key, plant_type(4).key, plant_type(9).key, {255, 132, 0}};
  for (uint32_t y = 0; y < image.height; ++y) {
    for (uint32_t x = 0; x < image.width; ++x) {
      const uint32_t cell = ((x + paint.below_or_equal(4)) / 25) * 31 + (y / 25) * 17;
      image.set_pixel(x, y, palette[cell % 5]);
    }
  }
  const PlantCounts counts = counts_of({{1, 150}, {2, 400}, {4, 60}, {9, 900}});
  const PlantSpacings spacings = spacings_of({{1, 6}, {2, 2.5}, {4, 11}, {9, 0}});
  for (uint64_t seed : {1u, 2u, 3u}) {
    std::vector<PlantRecord> plants;
    std::string error;
    ASSERT_TRUE(scatter_both(image, counts, spacings, seed, &plants, &error)) << error;
    ASSERT_EQ(static_cast<int64_t>(plants.size()), counts.total());
    std::set<std::pair<uint32_t, uint32_t>> pixels;
    int previous = 0;
    for (const PlantRecord& p : plants) {
      EXPECT_EQ(match_plant_type(image.pixel(p.x, p.y)), p.type_id);
      EXPECT_GE(p.type_id, previous);
      previous = p.type_id;
      EXPECT_TRUE(pixels.insert({p.x, p.y}).second);
    }
    expect_spaced(plants, spacings);

    // The first read split over two merged samplers, rows bottom up, gives the same.
    Random rng(seed);
    PlantSampler sampler(counts, rng, spacings);
    sampler.begin(image.width, image.height, 4);
    PlantSampler other = sampler.fork();
    for (uint32_t y = image.height; y-- > 0;) {
      (y % 3 ? sampler : other).pixels({y, 0, 1, image.width, 4, image.row(y)});
    }
    sampler.merge(std::move(other));
    while (sampler.wants_another_pass()) {
      sampler.begin(image.width, image.height, 4);
      for (uint32_t y = 0; y < image.height; ++y) {
        sampler.pixels({y, 0, 1, image.width, 4, image.row(y)});
      }
    }
    std::vector<PlantRecord> merged;
    ASSERT_TRUE(sampler.finish(&merged, &error)) << error;
    EXPECT_EQ(merged, plants);
  }
}

TEST(SpacingScatter, ManyHeldCandidatesArePlacedInKeyOrder) {
  // Enough candidates that they are put in order on a second thread while placing. The
  // plants must be exactly the rule's: every pixel of the colour in key order, each kept
  // when clear of those kept before, here worked out one candidate at a time.
  struct Case {
    uint32_t width, height;
    double spacing;
    int64_t count;
  };
  for (const Case& c : {Case{700, 500, 3, 20000}, Case{900, 400, 2.5, 28000}}) {
    Image image = filled_image(c.width, c.height);
    fill_rect(&image, 0, 0, c.width, c.height, plant_type(1).key);
    const PlantSpacings spacings = spacings_of({{1, c.spacing}});
    const PlantCounts counts = counts_of({{1, c.count}});

    Random streams(11);
    const uint64_t stream = streams.next();                 // type 1 draws the first stream
    std::vector<std::pair<uint64_t, uint64_t>> candidates;  // key, pixel index
    for (uint64_t index = 0; index < uint64_t{c.width} * c.height; ++index) {
      candidates.emplace_back(key_at(key_counter(stream, index)), index);
    }
    std::sort(candidates.begin(), candidates.end());
    SpacedPlacement rule(spacings, counts, c.width, c.height);
    std::vector<PlantRecord> expected;
    for (const auto& [key, index] : candidates) {
      if (static_cast<int64_t>(expected.size()) == c.count) break;
      const uint32_t x = static_cast<uint32_t>(index % c.width);
      const uint32_t y = static_cast<uint32_t>(index / c.width);
      if (rule.try_place(x, y, 1)) expected.push_back({x, y, 1});
    }
    ASSERT_EQ(static_cast<int64_t>(expected.size()), c.count) << "map too small for the case";

    std::vector<PlantRecord> plants;
    std::string error;
    ASSERT_TRUE(scatter_both(image, counts, spacings, 11, &plants, &error)) << error;
    EXPECT_TRUE(plants == expected)
        << c.width << "x" << c.height << ", spacing " << c.spacing << ", " << c.count << " plants";
  }
}

TEST(SpacingScatter, FurtherReadsWhenTheFirstHeldTooFew) {
  // Type 1 fills the top rows only: read top down, its pixel count is overestimated at
  // first, too few candidates are held, and the map must be read again. The result must
  // still be what the whole picture gives.
  Image image = filled_image(200, 1000);
  fill_rect(&image, 0, 0, 200, 100, plant_type(1).key);
  const PlantSpacings spacings = spacings_of({{1, 3}});

  // Learn how many fit from the refusal of far too many.
  std::vector<PlantRecord> plants;
  std::string error;
  Random probe(3);
  ASSERT_FALSE(scatter_image(image, counts_of({{1, 20000}}), probe, &plants, &error, {}, spacings));
  const size_t only = error.find("only ");
  ASSERT_NE(only, std::string::npos) << error;
  const int64_t fits = std::stoll(error.substr(only + 5));
  ASSERT_GT(fits, 1000) << error;

  const PlantCounts counts = counts_of({{1, fits * 9 / 10}});
  ASSERT_TRUE(scatter_both(image, counts, spacings, 3, &plants, &error)) << error;
  ASSERT_EQ(static_cast<int64_t>(plants.size()), fits * 9 / 10);
  expect_spaced(plants, spacings);

  Random rng(3);
  PlantSampler sampler(counts, rng, spacings);
  int reads = 1;
  auto read = [&](const Image& picture) {
    sampler.begin(picture.width, picture.height, 4);
    for (uint32_t y = 0; y < picture.height; ++y) {
      sampler.pixels({y, 0, 1, picture.width, 4, picture.row(y)});
    }
  };
  read(image);
  while (sampler.wants_another_pass()) {
    ++reads;
    read(image);
  }
  EXPECT_GT(reads, 1);
  std::vector<PlantRecord> read_again;
  ASSERT_TRUE(sampler.finish(&read_again, &error)) << error;
  EXPECT_EQ(read_again, plants);

  // A map that changes between reads is refused, not mixed.
  Random rng2(3);
  PlantSampler changing(counts, rng2, spacings);
  Image other = image;
  other.set_pixel(5, 500, plant_type(1).key);
  const Image* next = &image;
  changing.begin(image.width, image.height, 4);
  for (uint32_t y = 0; y < image.height; ++y) changing.pixels({y, 0, 1, 200, 4, image.row(y)});
  while (changing.wants_another_pass()) {
    next = &other;
    changing.begin(next->width, next->height, 4);
    for (uint32_t y = 0; y < next->height; ++y) changing.pixels({y, 0, 1, 200, 4, next->row(y)});
  }
  EXPECT_EQ(next, &other);
  EXPECT_FALSE(changing.finish(&read_again, &error));
  EXPECT_EQ(error, "The map changed while it was read; nothing was placed.");
}

TEST(SpacingScatter, ShortTypesAreAllNamedAndPixelShortagesComeFirst) {
  Image image = filled_image(40, 40);
  fill_rect(&image, 0, 0, 40, 1, plant_type(3).key);   // a line of 40 pixels
  fill_rect(&image, 0, 30, 1, 1, plant_type(5).key);   // one pixel
  fill_rect(&image, 0, 39, 40, 1, plant_type(6).key);  // another line
  std::vector<PlantRecord> plants;
  std::string error;
  ASSERT_FALSE(scatter_both(image, counts_of({{3, 5}, {5, 1}, {6, 9}}),
                            spacings_of({{3, 10}, {6, 4.5}}), 1, &plants, &error));
  // A line of 40 holds at most 4 plants 10 apart and 8 plants 4.5 apart.
  EXPECT_EQ(error.rfind("Not enough room for the plants at their spacing", 0), 0u) << error;
  EXPECT_NE(error.find("plant 3: 5 requested, only "), std::string::npos) << error;
  EXPECT_EQ(error.find("plant 5"), std::string::npos) << error;
  EXPECT_NE(error.find("plant 6: 9 requested, only "), std::string::npos) << error;

  // A type with too few pixels at all is refused as without spacing.
  ASSERT_FALSE(
      scatter_both(image, counts_of({{3, 5}, {5, 2}}), spacings_of({{3, 30}}), 1, &plants, &error));
  EXPECT_NE(error.find("plant 5: 2 requested, 1 pixels"), std::string::npos) << error;
  EXPECT_EQ(error.find("plant 3"), std::string::npos) << error;

  EXPECT_EQ(spacing_shortage_message({{5, 2, 0, 3'000'000, 1}}),
            "Not enough room for the plants at their spacing; nothing was placed.\n"
            "plant 5: 2 requested, only 0 could be placed 3 px apart on the 1 pixel of its "
            "colour");
}

}  // namespace
}  // namespace plantscatter
