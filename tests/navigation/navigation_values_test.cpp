/*
 * Table-driven checks of how NavigationValues reads a positive integer from Json and sorts
 * location strings into kinds. Each row pairs an input with its expected outcome, and the loops
 * stream the input so that a failing row names itself. A last check builds a location from parts.
 */
#include "navigation/navigation_values.h"

#include <gtest/gtest.h>

#include <limits>
#include <optional>

namespace tamrix {
namespace {

TEST(NavigationValues, PositiveIntegerRule) {
  struct Case {
    Json value;
    std::optional<int64_t> id;
  };
  // Fractions are cut before the sign is judged: 3.9 gives 3, while 0.5 becomes 0 and is refused.
  // Numbers beyond int64_t give nothing instead of wrapping. Strings may carry outer blanks, a
  // plus sign or a hex prefix, but must be an integer to their last character.
  const Case cases[] = {
      {7, 7},
      {0, std::nullopt},
      {-3, std::nullopt},
      {3.9, 3},
      {0.5, std::nullopt},
      {1e300, std::nullopt},
      {std::numeric_limits<uint64_t>::max(), std::nullopt},
      {" 42 ", 42},
      {"+7", 7},
      {"0x1A", 26},
      {" 0X1f ", 31},
      {"-0x1A", std::nullopt},
      {"0x", std::nullopt},
      {"12abc", std::nullopt},
      {"4.0", std::nullopt},
      {"1e3", std::nullopt},
      {"9223372036854775808", std::nullopt},
      {true, std::nullopt},
      {nullptr, std::nullopt},
      {Json::array({5}), std::nullopt},
  };
  for (const auto& c : cases) EXPECT_EQ(NavigationValues::parsePositiveInt(c.value), c.id) << c.value.dump();
}

TEST(NavigationValues, LocationShapes) {
  struct Case {
    const char* location;
    std::optional<int64_t> chatId;
    bool chatLike;
    bool bareShellChat;
    bool call;
  };
  // An id comes from the path alone: "/?chatId=5" is chat-like yet yields no id. The plus in
  // "title=+" decodes to a blank, which counts as no title, so that location stays bare;
  // "type=group" does not.
  const Case cases[] = {
      {"/chat/7?title=A", 7, true, false, false},
      {"/chat/0x7", 7, true, false, false},
      {"/chat/abc", std::nullopt, false, false, false},
      {"/chat", std::nullopt, false, false, false},
      {"/notes", std::nullopt, true, false, false},
      {"/notes/local?search=x", std::nullopt, true, false, false},
      {"/call?x=1", std::nullopt, true, false, true},
      {"/call/group", std::nullopt, true, false, false},
      {"/calls", std::nullopt, false, false, false},
      {"/?chatId=5", std::nullopt, true, true, false},
      {"/home?chatId=5&scrollTo=m1", std::nullopt, true, true, false},
      {"/?chatId=5&title=+", std::nullopt, true, true, false},
      {"/?chatId=5&type=group", std::nullopt, true, false, false},
      {"/?chatId=-5", std::nullopt, false, false, false},
      {"/?tab=0", std::nullopt, false, false, false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(NavigationValues::chatIdOfLocation(c.location), c.chatId) << c.location;
    EXPECT_EQ(NavigationValues::isChatLikeLocation(c.location), c.chatLike) << c.location;
    EXPECT_EQ(NavigationValues::isBareShellChatLocation(c.location), c.bareShellChat) << c.location;
    EXPECT_EQ(NavigationValues::isCallLocation(c.location), c.call) << c.location;
  }
  // The blank title is left out. The type is written before scrollTo although it is passed after
  // it, and reserved or non-ASCII characters are percent-encoded as UTF-8: "ü&1" becomes
  // %C3%BC%261.
  EXPECT_EQ(NavigationValues::splitChatShellLocation(7, QString("ü&1"), QString(" "), QString("a=b")),
            "/?chatId=7&type=a%3Db&scrollTo=%C3%BC%261");
}

}  // namespace
}  // namespace tamrix
