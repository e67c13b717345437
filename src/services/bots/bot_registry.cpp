/*
 * Turns JSON rows into bot flags and answers lookups by user id or slot id. A parsed row goes
 * through `remember`, which files the flags under each non-empty id it has; `lookup` hands out a
 * reference, to the stored entry or to one shared not-a-bot value.
 */
#include "services/bots/bot_registry.h"

#include "utils/map_readers.h"

namespace tamrix {

BotInfo BotInfo::fromJson(const Json& row) {
  BotInfo info;
  info.isAiBot = mapread::isTrue(row, "is_ai_bot");
  // The AI flag is read first because it implies this one: a row with only "is_ai_bot" true still
  // gives `isBot` true.
  info.isBot = mapread::isTrue(row, "is_bot") || info.isAiBot;
  const Json* kind = mapread::present(row, "bot_kind");
  // A kind that is missing, not text or empty leaves the choice to the flags.
  if (kind && kind->is_string() && !kind->get_ref<const std::string&>().empty())
    info.botKind = toQString(kind->get_ref<const std::string&>());
  else if (info.isAiBot)
    info.botKind = QStringLiteral("ai");
  else if (info.isBot)
    info.botKind = QStringLiteral("generic");
  return info;
}

const BotInfo& BotInfo::notABot() {
  static const BotInfo none;
  return none;
}

BotRegistry& BotRegistry::instance() {
  static BotRegistry registry;
  return registry;
}

void BotRegistry::rememberFromMap(const Json& row) {
  const BotInfo info = BotInfo::fromJson(row);
  if (!info.isBot && !info.isAiBot) return;
  // "user_id" is tried only when "id" gives no text.
  auto userId = mapread::textForm(mapread::present(row, "id"));
  if (!userId) userId = mapread::textForm(mapread::present(row, "user_id"));
  remember(info, userId, mapread::textForm(mapread::present(row, "slot_id")));
}

void BotRegistry::remember(const BotInfo& info, const std::optional<QString>& userId,
                           const std::optional<QString>& slotId) {
  if (!info.isBot && !info.isAiBot) return;
  if (userId && !userId->isEmpty()) _byUserId.insert(*userId, info);
  // Upper-cased here and in `lookup`, so "ab1" and "AB1" meet in one entry; user ids are compared
  // as they stand.
  if (slotId && !slotId->isEmpty()) _bySlotId.insert(slotId->toUpper(), info);
}

const BotInfo& BotRegistry::lookup(const std::optional<QString>& userId, const std::optional<QString>& slotId) const {
  if (userId && !userId->isEmpty()) {
    const auto it = _byUserId.constFind(*userId);
    // The reference points into the hash, so a later `remember` can invalidate it; copy the value
    // to keep it.
    if (it != _byUserId.constEnd()) return *it;
  }
  if (!slotId || slotId->isEmpty()) return BotInfo::notABot();
  const auto it = _bySlotId.constFind(slotId->toUpper());
  return it != _bySlotId.constEnd() ? *it : BotInfo::notABot();
}

}  // namespace tamrix
