/*
 * Builds a picker entry from a loosely typed contact map and defines the order in which entries
 * are listed. Display texts are derived first, then the lower-cased search and sort keys from
 * them, so a later change to a title or id would leave those keys stale. The comparison reads only
 * these prepared fields.
 */
#include "features/chat_creation/controllers/chat_participant_entry.h"

#include "utils/map_readers.h"

namespace tamrix {
namespace {

int compareText(const QString& a, const QString& b) {
  // This compares code units, not locale order, so the result is the same on every machine.
  const int c = QString::compare(a, b, Qt::CaseSensitive);
  return c < 0 ? -1 : (c > 0 ? 1 : 0);
}

}  // namespace

std::optional<QDateTime> ChatParticipantEntry::parseDateTime(const Json& value) {
  if (value.is_null()) return std::nullopt;
  const QString text = mapread::textOr(&value).trimmed();
  QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
  // The second format is tried only when the first one rejects the text; blank or unreadable text
  // gives no date.
  if (!parsed.isValid()) parsed = QDateTime::fromString(text, Qt::ISODate);
  if (!parsed.isValid()) return std::nullopt;
  // An offset in the text is honoured: 10:00Z becomes 13:00 on a machine at UTC+3. Text without an
  // offset is taken as local time already.
  return parsed.toLocalTime();
}

ChatParticipantEntry ChatParticipantEntry::fromContactMap(const Json& map) {
  ChatParticipantEntry entry;
  const Json* id = mapread::present(map, "slot_id");
  if (!id) id = mapread::present(map, "id");
  entry.slotId = mapread::textOr(id).trimmed().toUpper();
  const Json* nameValue = mapread::present(map, "display_name");
  if (!nameValue) nameValue = mapread::present(map, "name");
  const QString name = mapread::textOr(nameValue).trimmed();

  // The id is not shown twice. For id "AB12", the name "Anna" gives "Anna (AB12)", while the name
  // "ab12" or no name gives just "AB12".
  if (name.isEmpty())
    entry.title = entry.slotId;
  else if (name.toUpper() == entry.slotId)
    entry.title = entry.slotId;
  else
    entry.title = entry.slotId.isEmpty() ? name : name + QStringLiteral(" (") + entry.slotId + QLatin1Char(')');
  // Reached with an empty title only when the map has neither a name nor an id.
  if (entry.title.isEmpty()) entry.title = QStringLiteral("Неизвестный контакт");

  entry.isOnline = mapread::isTrue(mapread::present(map, "is_online"));
  if (const Json* at = mapread::present(map, "last_interaction_at")) entry.lastInteractionAt = parseDateTime(*at);
  if (entry.lastInteractionAt) entry.interactionMs = entry.lastInteractionAt->toMSecsSinceEpoch();
  // A readable interaction date makes a contact frequent even without the flag; a date that fails
  // to parse does not.
  entry.isFrequent = mapread::isTrue(mapread::present(map, "is_frequent")) || entry.lastInteractionAt.has_value();
  if (const Json* avatar = mapread::present(map, "avatar_url")) entry.avatarUrl = mapread::textOr(avatar);

  QStringList parts;
  if (!entry.slotId.isEmpty()) parts << QStringLiteral("ID: ") + entry.slotId;
  parts << (entry.isOnline ? QStringLiteral("в сети") : QStringLiteral("не в сети"));
  entry.subtitle = parts.join(QStringLiteral(" • "));
  entry.titleKey = entry.title.toLower();
  entry.idKey = entry.slotId.toLower();
  // The subtitle is searchable too, so the query "id: ab" finds ids that start with AB. "в сети"
  // matches everyone, because "не в сети" contains it.
  entry.searchText = (entry.title + QLatin1Char(' ') + entry.slotId + QLatin1Char(' ') + entry.subtitle).toLower();
  return entry;
}

int ChatParticipantEntry::compareByPriority(const ChatParticipantEntry& a, const ChatParticipantEntry& b) {
  if (a.isOnline != b.isOnline) return a.isOnline ? -1 : 1;
  if (a.isFrequent != b.isFrequent) return a.isFrequent ? -1 : 1;
  // A dated entry precedes an undated one: leaving the two unordered here (and ordering each by
  // title against a third) lets three entries form a cycle, which no sort can honour.
  if (a.lastInteractionAt.has_value() != b.lastInteractionAt.has_value()) return a.lastInteractionAt ? -1 : 1;
  // Both entries are dated or both undated here, so testing `a` is enough. Equal times fall
  // through to the title.
  if (a.lastInteractionAt && a.interactionMs != b.interactionMs) return a.interactionMs > b.interactionMs ? -1 : 1;
  if (const int byTitle = compareText(a.titleKey, b.titleKey)) return byTitle;
  return compareText(a.idKey, b.idKey);
}

bool ChatParticipantEntry::comesBefore(const ChatParticipantEntry& a, const ChatParticipantEntry& b) {
  return compareByPriority(a, b) < 0;
}

}  // namespace tamrix
