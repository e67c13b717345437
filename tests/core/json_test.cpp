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

}  // namespace
