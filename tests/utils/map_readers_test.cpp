#include "utils/map_readers.h"

#include <gtest/gtest.h>

#include <optional>

using tamrix::Json;
namespace mapread = tamrix::mapread;

namespace {

// How each reader reads one member of a map. The readers differ exactly where their callers
// differ: whether a number is text, whether an id may be a fraction, whether a list is text.
struct MemberCase {
  const char* member;  // the JSON of the member "v"; nullptr for a map without it
  std::optional<QString> textAt;
  std::optional<QString> stringAt;
  std::optional<QString> idTextAt;
  std::optional<QString> scalarTextAt;
  bool boolOrFalse;
  bool boolOrTrue;
  std::optional<int64_t> integerAt;
};

TEST(MapReaders, EachReaderReadsEveryKindOfMember) {
  const std::optional<QString> none;
  const MemberCase cases[] = {
      {nullptr, none, none, none, none, false, true, std::nullopt},
      {"null", none, none, none, none, false, true, std::nullopt},
      {"\" a \"", " a ", " a ", " a ", " a ", false, true, std::nullopt},
      {"\"\"", "", "", "", "", false, true, std::nullopt},
      {"\" 42 \"", " 42 ", " 42 ", " 42 ", " 42 ", false, true, 42},
      {"42", "42", none, "42", "42", false, true, 42},
      {"-7", "-7", none, "-7", "-7", false, true, -7},
      {"5.0", "5.0", none, none, "5.0", false, true, std::nullopt},
      {"2.5", "2.5", none, none, "2.5", false, true, std::nullopt},
      {"\"2.5\"", "2.5", "2.5", "2.5", "2.5", false, true, std::nullopt},
      {"true", "true", none, none, none, true, true, std::nullopt},
      {"false", "false", none, none, none, false, false, std::nullopt},
      {"[1,\"x\"]", "[1,\"x\"]", none, none, none, false, true, std::nullopt},
      {"{\"k\":1}", "{\"k\":1}", none, none, none, false, true, std::nullopt},
  };
  for (const MemberCase& c : cases) {
    const Json map = c.member ? Json{{"v", Json::parse(c.member)}} : Json::object();
    const char* label = c.member ? c.member : "(missing)";
    EXPECT_EQ(mapread::textAt(map, "v"), c.textAt) << label;
    EXPECT_EQ(mapread::textOrEmpty(map, "v"), c.textAt.value_or(QString())) << label;
    EXPECT_EQ(mapread::stringAt(map, "v"), c.stringAt) << label;
    EXPECT_EQ(mapread::stringOrEmpty(map, "v"), c.stringAt.value_or(QString())) << label;
    EXPECT_EQ(mapread::idTextAt(map, "v"), c.idTextAt) << label;
    EXPECT_EQ(mapread::scalarTextAt(map, "v"), c.scalarTextAt) << label;
    EXPECT_EQ(mapread::boolOr(map, "v", false), c.boolOrFalse) << label;
    EXPECT_EQ(mapread::boolOr(map, "v", true), c.boolOrTrue) << label;
    EXPECT_EQ(mapread::integerAt(map, "v"), c.integerAt) << label;
  }
}

// Whole numbers are written as text by a path of their own: the ends of both of JSON's integer
// kinds keep their sign and every digit.
TEST(MapReaders, WholeNumbersAtTheEndsOfTheirRangeReadAsTheirDigits) {
  for (const char* digits : {"0", "-9223372036854775808", "9223372036854775807", "18446744073709551615"}) {
    const Json map{{"v", Json::parse(digits)}};
    EXPECT_EQ(mapread::textAt(map, "v"), QString::fromLatin1(digits)) << digits;
  }
}

TEST(MapReaders, AValueThatIsNoMapHasNoMembers) {
  for (const char* text : {"null", "\"v\"", "3", "[\"v\"]"}) {
    const Json value = Json::parse(text);
    EXPECT_EQ(mapread::textAt(value, "v"), std::nullopt) << text;
    EXPECT_EQ(mapread::stringAt(value, "v"), std::nullopt) << text;
    EXPECT_EQ(mapread::idTextAt(value, "v"), std::nullopt) << text;
    EXPECT_EQ(mapread::scalarTextAt(value, "v"), std::nullopt) << text;
    EXPECT_EQ(mapread::integerAt(value, "v"), std::nullopt) << text;
    EXPECT_TRUE(mapread::boolOr(value, "v", true)) << text;
  }
}

// An indexed map answers as the map itself: null members present for `has` only, keys that differ
// only in length or a last byte kept apart, and a map too large for the index's own table.
TEST(MapReaders, AnIndexedMapFindsWhatAScanFinds) {
  for (const int size : {0, 1, 7, 63, 64, 65, 300}) {
    Json map = Json::object();
    for (int i = 0; i < size; ++i) map["k" + std::to_string(i)] = i % 5 == 0 ? Json(nullptr) : Json(i);
    map["k"] = "short";
    map["k1x"] = "longer";
    const mapread::MapIndex index(map);
    for (int i = -1; i <= size + 1; ++i) {
      const std::string key = i < 0 ? "k" : "k" + std::to_string(i);
      EXPECT_EQ(mapread::present(index, key), mapread::present(map, key)) << size << " " << key;
      EXPECT_EQ(mapread::has(index, key.c_str()), mapread::has(map, key.c_str())) << size << " " << key;
    }
    for (const char* key : {"k1x", "k1y", "", "K1"})
      EXPECT_EQ(mapread::present(index, key), mapread::present(map, key)) << size << " " << key;
  }
  // Short keys that differ in one byte anywhere, beside some that share their length and ends.
  Json shortKeys = Json::object();
  for (const char* key : {"", "a", "ab", "ba", "abc", "acb", "abcd", "abdc", "abcde", "abxde", "abcdefg", "abcxefg"})
    shortKeys[key] = key;
  const mapread::MapIndex shortIndex(shortKeys);
  for (const char* key : {"", "a", "b", "ab", "ba", "aa", "abc", "acb", "aac", "abcd", "abdc", "abbd", "abcde", "abxde",
                          "abyde", "abcdefg", "abcxefg", "abcyefg", "abcdefgh"})
    EXPECT_EQ(mapread::present(shortIndex, key), mapread::present(shortKeys, key)) << "'" << key << "'";
  for (const char* text : {"null", "\"v\"", "3", "[\"v\"]"}) {
    const Json value = Json::parse(text);
    const mapread::MapIndex index(value);
    EXPECT_EQ(mapread::present(index, "v"), nullptr) << text;
    EXPECT_FALSE(mapread::has(index, "v")) << text;
  }
}

}  // namespace
