/*
 * Checks how user rows turn into bot flags and how the registry answers from rows it was given.
 * The first test parses rows alone; the second feeds them in through rememberFromMap and looks
 * them up by user id, slot or both, so its results depend on the rows remembered before.
 */
#include "services/bots/bot_registry.h"

#include <gtest/gtest.h>

using tamrix::BotInfo;
using tamrix::BotRegistry;
using tamrix::Json;

namespace {

// A true is_ai_bot makes a bot even beside a false is_bot. A filled bot_kind is kept; without one
// an AI bot becomes "ai", and an empty or numeric one on a plain bot gives "generic".
TEST(BotInfoFromRow, OnlyTheValueTrueMakesABot) {
  struct Case {
    const char* row;
    bool isBot;
    bool isAiBot;
    std::optional<QString> kind;
  };
  const Case cases[] = {
      {R"({"is_ai_bot":true})", true, true, "ai"},
      {R"({"is_bot":"true"})", false, false, std::nullopt},
      {R"({"is_bot":1})", false, false, std::nullopt},
      {R"({"is_bot":true,"bot_kind":"weather"})", true, false, "weather"},
      {R"({"is_bot":true,"bot_kind":""})", true, false, "generic"},
      {R"({"is_bot":true,"bot_kind":3})", true, false, "generic"},
      {R"({"is_bot":false,"is_ai_bot":true,"bot_kind":"helper"})", true, true, "helper"},
      {R"({})", false, false, std::nullopt},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.row);
    const BotInfo info = BotInfo::fromJson(Json::parse(k.row));
    EXPECT_EQ(info.isBot, k.isBot);
    EXPECT_EQ(info.isAiBot, k.isAiBot);
    EXPECT_EQ(info.botKind, k.kind);
  }
}

TEST(BotRegistryLookup, ByUserIdFirstThenBySlotInAnyCase) {
  BotRegistry registry;
  registry.rememberFromMap(Json::parse(R"({"id":5,"slot_id":"BOT001","is_ai_bot":true})"));
  // The null id is passed over in favour of user_id, so this row is found under 6.
  registry.rememberFromMap(Json::parse(R"({"id":null,"user_id":6,"slot_id":"bot002","is_bot":true})"));
  registry.rememberFromMap(Json::parse(R"({"user_id":7,"slot_id":"USR003","is_bot":1})"));

  EXPECT_TRUE(registry.lookup(std::nullopt, QStringLiteral("bot001")).isAiBot);
  EXPECT_TRUE(registry.lookup(std::nullopt, QStringLiteral("BOT002")).isBot);
  EXPECT_TRUE(registry.lookup(QStringLiteral("6")).isBot);
  // An unknown user id falls back to the slot; a known one ignores it.
  EXPECT_TRUE(registry.lookup(QStringLiteral("99"), QStringLiteral("BOT001")).isAiBot);
  // BOT001 alone would give "ai"; "generic" proves that the answer came from user 6.
  EXPECT_EQ(registry.lookup(QStringLiteral("6"), QStringLiteral("BOT001")).botKind, "generic");
  EXPECT_EQ(registry.lookup(QStringLiteral("7"), QStringLiteral("USR003")), BotInfo::notABot());
  EXPECT_EQ(registry.lookup(std::nullopt, std::nullopt), BotInfo::notABot());

  // Once a bot, a bot until the process ends.
  registry.rememberFromMap(Json::parse(R"({"id":5,"slot_id":"BOT001","is_bot":false})"));
  EXPECT_TRUE(registry.lookup(QStringLiteral("5")).isAiBot);
}

}  // namespace
