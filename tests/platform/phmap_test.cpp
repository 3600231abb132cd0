/*
 * Checks that a string-to-string phmap map holds entries, overwrites through operator[] without
 * growing, and counts absent keys as 0.
 */
#include <parallel_hashmap/phmap.h>

#include <gtest/gtest.h>

#include <string>

TEST(KeyValueMap, TextToTextMapHoldsAndReplacesKeys) {
  phmap::flat_hash_map<std::string, std::string> kv{{"width", "1920"}, {"height", "1080"}};
  kv["width"] = "1280";
  EXPECT_EQ(kv.size(), 2u);
  EXPECT_EQ(kv.at("width"), "1280");
  EXPECT_EQ(kv.count("fps"), 0u);
}
