#include "core/json.h"

#include <QDeadlineTimer>
#include <QThread>

#include <gtest/gtest.h>

#include <memory>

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
  for (int i = 0; i < 100; ++i)
    wide += "\"k" + std::to_string(i % 40) + "\":" + std::to_string(i) + (i < 99 ? "," : "");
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
  // The library's own comparison and dump recurse once a level: the deep case takes more stack than
  // a main thread has once the address checks widen every frame, so the cases run on a roomy thread.
  std::unique_ptr<QThread> roomyStack(QThread::create([&] {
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
  }));
  roomyStack->setStackSize(256u << 20);
  roomyStack->start();
  ASSERT_TRUE(roomyStack->wait(QDeadlineTimer(60000)));
}

// A packed value reads back as the value written, key order, number forms and texts kept; a map
// packed less some of its fields reads back as the map without them, whatever its header's size;
// bytes cut short or not made by the packer read as no value.
TEST(Json, APackedValueReadsBackAsWritten) {
  const std::string cases[] = {
      R"({"b":1,"a":{"z":[1,2.5,-0.0,"x"],"y":{}},"c":[],"d":null,"e":true})",
      R"({"text":"Привет, 👋","e":1e+100,"neg":-12,"min":-9223372036854775808,"big":18446744073709551615})",
      R"([[],[[]],{},{"x":[{"y":null}]},"",0,-1,255,65536,4294967296])",
      R"("just a text")",
      "null",
  };
  for (const std::string& text : cases) {
    const std::optional<tamrix::Json> value = tamrix::parseJson(text);
    ASSERT_TRUE(value) << text;
    const std::string packed = tamrix::packJson(*value);
    const std::optional<tamrix::Json> read = tamrix::unpackJson(packed);
    ASSERT_TRUE(read) << text;
    EXPECT_EQ(*read, *value) << text;
    EXPECT_EQ(tamrix::dumpJson(*read), QByteArray::fromStdString(text)) << text;
    if (packed.size() > 1) {
      EXPECT_FALSE(tamrix::unpackJson(std::string_view(packed).substr(0, packed.size() - 1))) << text;
    }
  }
  // 0xC1 is a byte the format never uses.
  EXPECT_FALSE(tamrix::unpackJson(std::string("\xC1", 1)));
  EXPECT_FALSE(tamrix::unpackJson(std::string()));

  // The map header takes one, three or five bytes by the number of fields kept: the first two
  // fields and the last are dropped, the keys run backwards.
  for (const size_t size : {size_t{0}, size_t{15}, size_t{16}, size_t{65535}, size_t{65536}}) {
    const auto droppedAt = [size](size_t i) { return i == 0 || i == 1 || i == size + 2; };
    std::string mapText = "{";
    std::string expectedText = "{";
    for (size_t i = 0; i < size + 3; ++i) {
      const std::string field = "\"k" + std::to_string(size + 3 - i) + "\":" + std::to_string(i);
      mapText += (i ? "," : "") + field;
      if (!droppedAt(i)) expectedText += (expectedText.size() > 1 ? "," : "") + field;
    }
    const std::optional<tamrix::Json> map = tamrix::parseJson(mapText + "}");
    ASSERT_TRUE(map);
    size_t dropped = 0;
    const std::string packed = tamrix::packJsonFields(map->get_ref<const tamrix::Json::object_t&>(),
                                                      [&](const std::string&, const tamrix::Json& value) {
                                                        const bool drop = droppedAt(value.get<size_t>());
                                                        dropped += drop ? 1 : 0;
                                                        return drop;
                                                      });
    EXPECT_EQ(dropped, 3u) << size;
    const std::optional<tamrix::Json> read = tamrix::unpackJson(packed);
    ASSERT_TRUE(read) << size;
    EXPECT_EQ(read->size(), size) << size;
    EXPECT_EQ(tamrix::dumpJson(*read), QByteArray::fromStdString(expectedText + "}")) << size;
  }
}

}  // namespace
