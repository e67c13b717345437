#pragma once

#include "core/json.h"

#include <QHash>
#include <QString>

#include <optional>

namespace tamrix {

// The bot flags of one user. `botKind` is the server's kind text, else "ai" for an AI bot,
// "generic" for another bot, none for a user who is no bot.
struct BotInfo {
  bool isBot = false;
  bool isAiBot = false;
  std::optional<QString> botKind;

  // Only the JSON value true counts for "is_bot" and "is_ai_bot"; an AI bot is a bot.
  static BotInfo fromJson(const Json& row);
  static const BotInfo& notABot();

  bool operator==(const BotInfo&) const = default;
};

// Which users are bots, learnt from the rows of the contact sync and kept for the life of the
// process (not per account: switching accounts keeps what was learnt). Only bots are stored and
// nothing is ever forgotten, so a row that later says "no bot" changes nothing.
class BotRegistry {
public:
  static BotRegistry& instance();

  void rememberFromMap(const Json& row);
  void remember(const BotInfo& info, const std::optional<QString>& userId, const std::optional<QString>& slotId);
  // By user id first, then by the upper-cased slot id; the not-a-bot value when neither is known.
  const BotInfo& lookup(const std::optional<QString>& userId,
                        const std::optional<QString>& slotId = std::nullopt) const;

private:
  QHash<QString, BotInfo> _byUserId;
  QHash<QString, BotInfo> _bySlotId;
};

}  // namespace tamrix
