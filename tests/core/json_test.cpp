#include "core/json.h"

#include <gtest/gtest.h>

namespace {

TEST(Json, RoundTripKeepsKeyOrderAndNumberForms) {
  const char* cases[] = {
      R"({"b":1,"a":1.0})",
      R"({"z":{"y":[1,2.5,-0.0,"x"],"a":null},"m":true,"big":9007199254740993,"neg":-12})",
      R"({"text":"Привет, 👋","unknown_field":{"nested":{"k":1e+100}}})",
  };
  for (const char* text : cases) {
    auto parsed = tamrix::parseJson(QByteArray(text));
    ASSERT_TRUE(parsed) << text;
    EXPECT_EQ(tamrix::dumpJson(*parsed), QByteArray(text)) << text;
  }
}

TEST(Json, IntegersAndDoublesStayApart) {
  auto parsed = tamrix::parseJson(QByteArray(R"({"i":1,"d":1.0})"));
  ASSERT_TRUE(parsed);
  EXPECT_TRUE((*parsed)["i"].is_number_integer());
  EXPECT_TRUE((*parsed)["d"].is_number_float());
  EXPECT_NE((*parsed)["i"].type(), (*parsed)["d"].type());
}

TEST(Json, InvalidTextIsNotAValue) {
  EXPECT_FALSE(tamrix::parseJson(QByteArray("{\"a\":")));
  EXPECT_FALSE(tamrix::parseJson(QByteArray("")));
  // Invalid UTF-8 inside a string is replaced on output rather than thrown.
  tamrix::Json bad = std::string("a\xff");
  EXPECT_EQ(tamrix::dumpJson(bad), QByteArray("\"a\xEF\xBF\xBD\""));
}

// A text that is one JSON string or one integer is read without the general parser: it must read
// exactly as that parser reads it (the same value and number form, or no value), escapes,
// surrogates, bad bytes, leading zeros and lengths all.
TEST(Json, AStringOrIntegerTextReadsAsTheParserReadsIt) {
  const std::string cases[] = {
      R"("")",
      R"("plain")",
      R"(  "spaced"  )",
      "\"line\\nbreak\\ttab\\r\\b\\f\\/\\\\\\\"\"",
      R"("\u0041\u00e9\u4e16\ud83d\ude00\u2028")",
      std::string("\"nul \\u0000 inside\""),
      "\"Привет, 世界\"",
      R"("[{\"id\":1,\"t\":\"\u0447\"}]")",
      R"("lone \ud800 high")",
      R"("lone \udc00 low")",
      R"("high then text \ud83dx")",
      R"("short \u12")",
      R"("bad \q escape")",
      "\"raw \n control\"",
      "\"bad \xff byte\"",
      "\"overlong \xc0\xaf\"",
      "\"encoded half \xed\xa0\x80\"",
      R"("unterminated)",
      R"("two" "strings")",
      R"("trailing" ,)",
      "0",
      "-0",
      " 66 ",
      "-5",
      "1798579877385",
      "999999999999999999",
      "-999999999999999999",
      "1000000000000000000",
      "18446744073709551615",
      "18446744073709551616",
      "-9223372036854775808",
      "007",
      "-",
      "-x",
      "12a",
      "1.5",
      "1e3",
      "12 13",
      "+1",
      R"("~"92)",
      R"("" 0)",
  };
  for (const std::string& text : cases) {
    const tamrix::Json reference = tamrix::Json::parse(text, nullptr, false);
    const std::optional<tamrix::Json> read = tamrix::parseJson(text);
    if (reference.is_discarded()) {
      EXPECT_FALSE(read) << text;
    } else {
      ASSERT_TRUE(read) << text;
      EXPECT_EQ(*read, reference) << text;
      EXPECT_EQ(read->type(), reference.type()) << text;
    }
  }
}

// An object of string values is read without a tree; what it gives must be what the parser's
// sorted object holds (the last of a repeated key), and any other text gives none.
TEST(Json, AMapOfTextsReadsAsTheParsersSortedObject) {
  const std::string cases[] = {
      R"({})",
      R"( { } )",
      R"({"b":"2","a":"1"})",
      R"({"AB12CD":"Ann","ab12cd":"ann","42":"Ann \"A\" \u00e9"})",
      R"({"k":"first","k":"last"})",
      " {\n \"spaced\" : \"v\" ,\n \"x\":\"y\" }\n",
      R"({"n":5})",
      R"({"o":{"a":"b"}})",
      R"({"a":"1",})",
      R"({"a":"1"} tail)",
      R"(["a","b"])",
      R"("text")",
      R"({"a" "1"})",
      R"({"bad":"\ud800"})",
  };
  for (const std::string& text : cases) {
    const nlohmann::json reference = nlohmann::json::parse(text, nullptr, false);
    std::optional<std::map<std::string, std::string>> expected;
    if (reference.is_object()) {
      expected.emplace();
      for (auto it = reference.begin(); it != reference.end(); ++it) {
        if (!it.value().is_string()) {
          expected.reset();
          break;
        }
        (*expected)[it.key()] = it.value().get<std::string>();
      }
    }
    EXPECT_EQ(tamrix::readJsonStringMap(text), expected) << text;
  }
}

// Every map and list of a parsed tree is at its size, and the tree is the one the library's own
// parser reads: same values, number forms and key order, a repeated key in its first place with
// its last value, and no value where that parser has none.
TEST(Json, AParsedTreeIsTheParsersTreeWithNoRoomToSpare) {
  std::string long_list = "[";
  for (int i = 0; i < 300; ++i) {
    if (i) long_list += ',';
    long_list += R"({"id":)" + std::to_string(i) + R"(,"members":[{"user_id":1},{"user_id":2},{"user_id":3}],)" +
                 R"("last_message":{"text":"t","reactions":[],"at":null},"n":1.5,"ok":true})";
  }
  long_list += "]";
  std::string deep;
  for (int i = 0; i < 5000; ++i) deep += "[{\"a\":";
  deep += "1";
  for (int i = 0; i < 5000; ++i) deep += "}]";
  std::string wide = "{";
  for (int i = 0; i < 100; ++i) wide += "\"k" + std::to_string(i % 40) + "\":" + std::to_string(i) + (i < 99 ? "," : "");
  wide += "}";
  const std::string cases[] = {
      R"({"b":1,"a":{"z":[1,2,3],"y":{}},"c":[]})",
      R"([[],[[]],{},{"x":[{"y":null}]}])",
      R"({"k":"first","j":2,"k":"last"})",
      R"({"a":{"k":1,"k":{"deep":[1,2]}},"b":[{"k":1,"m":2,"k":3}]})",
      R"( {"spaced" : [ 1 , 2 ] } )",
      R"({"text":"Привет, 👋","e":1e+100,"neg":-12,"big":18446744073709551615})",
      long_list,
      deep,
      wide,
      R"({"a":1,})",
      R"([1,2)",
      R"({"a":1} {"b":2})",
      R"({"a":})",
      "[1,2,3,",
  };
  for (const std::string& text : cases) {
    const std::string label = text.substr(0, 60);
    const tamrix::Json reference = tamrix::Json::parse(text, nullptr, false);
    const std::optional<tamrix::Json> read = tamrix::parseJson(text);
    if (reference.is_discarded()) {
      EXPECT_FALSE(read) << label;
      continue;
    }
    ASSERT_TRUE(read) << label;
    EXPECT_EQ(*read, reference) << label;
    EXPECT_EQ(tamrix::dumpJson(*read), tamrix::dumpJson(reference)) << label;
    // Without recursion: the deep case would exhaust a recursive walk's stack under the sanitizers.
    std::vector<const tamrix::Json*> pending{&*read};
    size_t roomy = 0;
    while (!pending.empty()) {
      const tamrix::Json* node = pending.back();
      pending.pop_back();
      if (node->is_object()) {
        const auto& fields = node->get_ref<const tamrix::Json::object_t&>();
        if (fields.capacity() != fields.size()) ++roomy;
        for (const auto& field : fields) pending.push_back(&field.second);
      } else if (node->is_array()) {
        const auto& items = node->get_ref<const tamrix::Json::array_t&>();
        if (items.capacity() != items.size()) ++roomy;
        for (const auto& item : items) pending.push_back(&item);
      }
    }
    EXPECT_EQ(roomy, 0u) << label;
  }
}

}  // namespace
