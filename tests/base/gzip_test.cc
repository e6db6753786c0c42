#include "base/gzip.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <random>

namespace emberly::gzip {
namespace {

// About one status body in 150 ends its last block so that the inflater
// needs to look past it: thousands of near-identical bodies find those.
TEST(GzipTest, RoundTripsManyNearIdenticalBodies) {
  int failures = 0;
  for (int64_t t = 1797390436000; t < 1797390439000; ++t) {
    std::string body = R"({"live":{"GET_LIVE_DATA":"ok"},"serverTime":)" + std::to_string(t) +
                       R"(,"zones":{"GET_ZONES":"ok"}})" + "\n";
    std::string gz = Compress(body);
    ASSERT_FALSE(gz.empty());
    auto back = Decompress(gz);
    if (!back || *back != body) ++failures;
  }
  EXPECT_EQ(failures, 0);
}

TEST(GzipTest, EdgeInputsAndDamage) {
  std::mt19937 rng(7);
  std::string noise(100000, '\0');
  for (char& c : noise) c = char(rng());
  for (const std::string& s : {std::string(), std::string("a"), std::string(70000, 'x'), noise}) {
    auto back = Decompress(Compress(s));
    ASSERT_TRUE(back) << s.size();
    EXPECT_EQ(*back, s);
  }
  std::string gz = Compress("hello, hello, hello");
  std::string flipped = gz;
  flipped[gz.size() - 6] ^= 1;  // the check value
  EXPECT_FALSE(Decompress(flipped));
  EXPECT_FALSE(Decompress(gz.substr(0, gz.size() - 3)));
  EXPECT_FALSE(Decompress("not gzip at all, not at all"));
}

}  // namespace
}  // namespace emberly::gzip
