/*
 * Checks lenient readers that turn JSON of uncertain type into integers, booleans, doubles, maps
 * and fields. A value that cannot be read gives nullopt, false or an empty map instead of an
 * exception, and the Or variants give a fallback. Inputs are written as JSON text and parsed
 * first, because the kind of number, integer or floating, changes some answers.
 */
#include "utils/type_helpers.h"

#include <gtest/gtest.h>

#include <cmath>

using tamrix::Json;

namespace {

Json j(const char* text) { return Json::parse(text); }

struct IntCase {
  const char* json;
  std::optional<int64_t> expected;
};

TEST(TypeHelpers, SafeIntReadsEveryKind) {
  // Fractions are cut toward zero, so -3.99 gives -3 and "-0.5" gives 0. Text may hold a decimal
  // or an exponent ("1e3" is 1000) but no hex, thousands comma or unfinished exponent. The last
  // number is above the int64 range and gives nullopt instead of wrapping.
  const IntCase cases[] = {
      {"null", std::nullopt},
      {"42", 42},
      {"12.9", 12},
      {"-2.7", -2},
      {"3.99", 3},
      {"-3.99", -3},
      {"\"42\"", 42},
      {"\"12.9\"", 12},
      {"\"1e3\"", 1000},
      {"\" 7 \"", 7},
      {"\"-0.5\"", 0},
      {"\".5\"", 0},
      {"\"5.\"", 5},
      {"\"0x10\"", std::nullopt},
      {"\"abc\"", std::nullopt},
      {"\"\"", std::nullopt},
      {"\".\"", std::nullopt},
      {"\"1,000\"", std::nullopt},
      {"\"1e\"", std::nullopt},
      {"true", std::nullopt},
      {"[1]", std::nullopt},
      {"{\"a\":1}", std::nullopt},
      {"\"NaN\"", std::nullopt},
      {"18446744073709551615", std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(tamrix::safeInt(j(c.json)), c.expected) << c.json;
  }
  EXPECT_EQ(tamrix::safeIntOr(j("null"), 5), 5);
  EXPECT_EQ(tamrix::safeIntOr(j("\"x\""), 5), 5);
  // Zero is a value that was read, so the fallback stays unused.
  EXPECT_EQ(tamrix::safeIntOr(j("0"), 5), 0);
}

TEST(TypeHelpers, SafeBoolCountsOnlyIntegersAndWords) {
  // Any integer but 0 is true, while the floating 1.0 is false. The words match in any case but
  // are not trimmed, so " true" is false.
  const std::pair<const char*, bool> cases[] = {
      {"null", false},   {"true", true},    {"false", false},     {"1", true},         {"-1", true},
      {"2", true},       {"0", false},      {"1.0", false},       {"\"true\"", true},  {"\"TRUE\"", true},
      {"\"Yes\"", true}, {"\"1\"", true},   {"\" true\"", false}, {"\"yes \"", false}, {"\"0\"", false},
      {"\"no\"", false}, {"[true]", false}, {"{}", false},
  };
  for (const auto& [text, expected] : cases) {
    EXPECT_EQ(tamrix::safeBool(j(text)), expected) << text;
  }
}

TEST(TypeHelpers, SafeDoubleAndLiteralParsing) {
  EXPECT_EQ(tamrix::safeDouble(j("\"3\"")), 3.0);
  EXPECT_EQ(tamrix::safeDouble(j("7")), 7.0);
  EXPECT_EQ(tamrix::safeDouble(j("2.5")), 2.5);
  EXPECT_EQ(tamrix::safeDouble(j("\"-1.5E2\"")), -150.0);
  EXPECT_EQ(tamrix::safeDouble(j("true")), std::nullopt);
  EXPECT_EQ(tamrix::safeDouble(j("null")), std::nullopt);
  // Infinity and NaN are accepted as text here, although the integer reader refuses "NaN". NaN
  // equals nothing, itself included, hence isnan.
  EXPECT_TRUE(std::isinf(*tamrix::safeDouble(j("\"-Infinity\""))));
  EXPECT_TRUE(std::isnan(*tamrix::safeDouble(j("\"NaN\""))));
  EXPECT_EQ(tamrix::safeDoubleOr(j("\"x\""), 1.5), 1.5);
}

TEST(TypeHelpers, SafeMapGivesMapsOnly) {
  EXPECT_EQ(tamrix::safeMap(j("[1,2]")), Json::object());
  EXPECT_EQ(tamrix::safeMap(j("null")), Json::object());
  EXPECT_EQ(tamrix::safeMap(j("\"m\"")), Json::object());
  const Json map = j(R"({"z":1,"a":{"b":[1]}})");
  // Comparing addresses shows that the view refers to its argument, so the map must outlive the
  // reference.
  EXPECT_EQ(&tamrix::safeMapView(map), &map);
  // The very map, not a copy: the holder of the input and the reader share it.
  EXPECT_EQ(&tamrix::safeMap(map), &map);
  Json holder = Json::object();
  // A key added through the holder shows up in the reference, which a copy would miss.
  const Json& shared = tamrix::safeMap(holder);
  holder["added"] = 1;
  EXPECT_EQ(shared.value("added", 0), 1);
  // The argument is a temporary that lives to the end of this full expression, so the result is
  // dumped at once and not kept.
  EXPECT_EQ(tamrix::safeMap(j(R"({"k":[2]})")).dump(), R"({"k":[2]})");
  // The keys come out in the order written, z before a, not sorted.
  EXPECT_EQ(tamrix::safeMap(map).dump(), R"({"z":1,"a":{"b":[1]}})");
}

TEST(TypeHelpers, FieldsAcceptCamelCaseSpelling) {
  const Json map = j(R"({"chat_id":"7","senderId":12,"is_read":1,"both_here":1,"bothHere":2,"size":2.5})");
  // Callers name fields in snake_case. The exact key is looked up first, then its camelCase form,
  // so sender_id finds senderId.
  EXPECT_EQ(tamrix::fieldInt(map, "chat_id"), 7);
  EXPECT_EQ(tamrix::fieldInt(map, "sender_id"), 12);
  EXPECT_TRUE(tamrix::fieldBool(map, "is_read"));
  EXPECT_EQ(tamrix::fieldInt(map, "both_here"), 1);  // the snake_case key wins
  // Numbers are given as text, where fieldInt on the same field gives 12.
  EXPECT_EQ(tamrix::fieldString(map, "sender_id"), QString("12"));
  EXPECT_EQ(tamrix::fieldString(map, "size"), QString("2.5"));
  EXPECT_EQ(tamrix::fieldString(map, "missing"), std::nullopt);
  // Looking for a field in something other than a map gives a null pointer.
  EXPECT_EQ(tamrix::jsonField(j("[1]"), "a"), nullptr);
  EXPECT_EQ(tamrix::snakeToCamel("encrypted_keys_meta"), "encryptedKeysMeta");
}

}  // namespace
