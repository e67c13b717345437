/*
 * Decides what group management may do and show, from the JSON of members, contacts and upload
 * answers. Apart from the small selection class at the end, the functions keep no state and work
 * only on their arguments. Input of the wrong shape gives an empty result, a fallback or a skipped
 * entry instead of an error. The member id parser feeds the role lookup, on which both rights
 * rest; the caller then passes the right into the row builders.
 */
#include "features/conversation/screen_state/conversation_group_rules.h"

#include "services/urls/file_url_resolver.h"
#include "utils/map_readers.h"

#include <QSet>

#include <algorithm>

namespace tamrix {

namespace {

// The value as text: strings as they are, numbers in their JSON form; empty otherwise.
QString groupTextOf(const Json& map, const char* key) { return mapread::scalarTextAt(map, key).value_or(QString()); }

// Text is trimmed before parsing: " 42 " gives 42, while "", "4.2" and a number too large for 64
// bits give none. A JSON number with a fraction gives none as well.
std::optional<int64_t> intOf(const Json& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_string()) {
    bool ok = false;
    const int64_t parsed = toQString(value.get<std::string>()).trimmed().toLongLong(&ok);
    if (ok) return parsed;
  }
  return std::nullopt;
}

}  // namespace

std::optional<int64_t> ConversationGroupRules::memberUserId(const Json& member) {
  if (!member.is_object()) return std::nullopt;
  if (member.contains("user_id")) {
    // A `user_id` that does not parse falls through to `id`: {"user_id": "x", "id": 7} gives 7.
    if (auto id = intOf(member["user_id"])) return id;
  }
  if (member.contains("id")) return intOf(member["id"]);
  return std::nullopt;
}

std::optional<QString> ConversationGroupRules::roleOf(const Json& members, std::optional<int64_t> me) {
  // An unknown `me` must stop here. In the loop, two empty optionals compare equal, so the first
  // member without an id would be taken for the user.
  if (!me || !members.is_array()) return std::nullopt;
  for (const Json& member : members) {
    // A match also proves that the entry is an object, since only objects yield an id; the lookups
    // below rely on that.
    if (memberUserId(member) != me) continue;
    if (!member.contains("role") || member["role"].is_null()) return std::nullopt;
    return groupTextOf(member, "role");
  }
  return std::nullopt;
}

bool ConversationGroupRules::canManageGroup(std::optional<int64_t> me, const Json& members,
                                            std::optional<int64_t> createdBy) {
  // Both ids must be known: an unknown user is never taken for the unknown creator.
  if (me && createdBy && *me == *createdBy) return true;
  const std::optional<QString> role = roleOf(members, me);
  // An absent role equals neither text. The comparison is exact, so "Admin" would not count.
  return role == QStringLiteral("owner") || role == QStringLiteral("admin");
}

bool ConversationGroupRules::canManageMembers(std::optional<int64_t> me, const Json& members,
                                              std::optional<int64_t> createdBy) {
  if (me && createdBy && *me == *createdBy) return true;
  return roleOf(members, me) == QStringLiteral("admin");
}

std::vector<GroupActionRow> ConversationGroupRules::actionsSheet(bool taskChat, bool taskSheetAvailable,
                                                                 bool chatInfoAvailable, bool canManage,
                                                                 bool hasPhoto) {
  // Members, rename and change photo are always listed, so the shortest sheet has three rows; a
  // task chat with both ports and a photo has six.
  std::vector<GroupActionRow> rows;
  if (taskChat && taskSheetAvailable) rows.push_back({GroupAction::addTask, QStringLiteral("Добавить задачу"), true});
  if (chatInfoAvailable) rows.push_back({GroupAction::chatInfo, QStringLiteral("Свойства чата"), true});
  rows.push_back({GroupAction::members, QStringLiteral("Участники"), true});
  rows.push_back({GroupAction::rename, QStringLiteral("Переименовать"), true});
  // Without the right the photo rows stay visible, with a label that says why and `acts` false.
  rows.push_back({GroupAction::changePhoto,
                  canManage ? QStringLiteral("Фото группы") : QStringLiteral("Фото группы (только админ)"), canManage});
  if (hasPhoto) {
    rows.push_back({GroupAction::removePhoto,
                    canManage ? QStringLiteral("Удалить фото") : QStringLiteral("Удалить фото (только админ)"),
                    canManage});
  }
  return rows;
}

std::vector<GroupMemberRow> ConversationGroupRules::memberRows(const Json& members, std::optional<int64_t> me,
                                                               bool canManage,
                                                               const ChatNameHelper::ContactsMap* contactsMap) {
  std::vector<GroupMemberRow> rows;
  if (!members.is_array()) return rows;
  for (const Json& member : members) {
    if (!member.is_object()) continue;
    GroupMemberRow row;
    row.userId = memberUserId(member);
    const QString slot = groupTextOf(member, "slot_id").trimmed();
    QString given = groupTextOf(member, "display_name");
    if (given.isEmpty()) given = groupTextOf(member, "name");
    // Chosen from the most to the least specific: the slot id, then for example "user-17", then
    // the generic word.
    QString fallback = QStringLiteral("Пользователь");
    if (!slot.isEmpty()) {
      fallback = slot;
    } else if (row.userId) {
      fallback = QStringLiteral("user-") + QString::number(*row.userId);
    }
    // A blank slot is passed as none rather than as an empty string.
    row.name = ChatNameHelper::resolveParticipantName(
        given, contactsMap, fallback, slot.isEmpty() ? std::nullopt : std::optional<QString>(slot), std::nullopt);
    // Slot A1 with the role "admin" gives "A1 • админ"; without a slot only "админ" remains. An
    // "owner" gets no mark.
    QStringList subtitle;
    if (!slot.isEmpty()) subtitle << slot;
    if (groupTextOf(member, "role") == QStringLiteral("admin")) subtitle << QStringLiteral("админ");
    row.subtitle = subtitle.join(QStringLiteral(" • "));
    row.avatarUrl = groupTextOf(member, "avatar_url").trimmed();
    // Without the key `online` stays unset, which differs from offline; a key whose value is not a
    // boolean counts as offline.
    if (member.contains("is_online")) {
      const Json& online = member["is_online"];
      row.online = online.is_boolean() && online.get<bool>();
    }
    // The user's own row is never removable while `me` is known. With `me` unknown the inequality
    // holds for each known id, so the protection then rests on `canManage`, which
    // `canManageMembers` refuses in that case.
    row.removable = canManage && row.userId && row.userId != me;
    rows.push_back(std::move(row));
  }
  return rows;
}

QString ConversationGroupRules::membersHeading(int count) {
  return QStringLiteral("Участники (") + QString::number(count) + QLatin1Char(')');
}

QString ConversationGroupRules::photoCaption(bool hasPhoto) {
  return hasPhoto ? QStringLiteral("Будет использоваться в звонке вместо аватара участника")
                  : QStringLiteral("Нет фото — будет использоваться фон");
}

QString ConversationGroupRules::removeMemberQuestion(const QString& name) {
  return QStringLiteral("Удалить \"") + name + QStringLiteral("\" из группы?");
}

// Upper case makes the comparison in `addCandidates` ignore case. A member without a slot id adds
// nothing to the set.
QSet<QString> ConversationGroupRules::existingSlotIds(const Json& members) {
  QSet<QString> slots;
  if (!members.is_array()) return slots;
  for (const Json& member : members) {
    QString slot = groupTextOf(member, "slot_id").trimmed();
    if (slot.isEmpty()) slot = groupTextOf(member, "slotId").trimmed();
    if (!slot.isEmpty()) slots.insert(slot.toUpper());
  }
  return slots;
}

std::vector<GroupAddCandidate> ConversationGroupRules::addCandidates(const Json& contacts, const Json& members) {
  std::vector<GroupAddCandidate> candidates;
  if (!contacts.is_array()) return candidates;
  const QSet<QString> existing = existingSlotIds(members);
  for (const Json& contact : contacts) {
    if (!contact.is_object()) continue;
    const QString raw = groupTextOf(contact, "slot_id");
    // Normalised the same way as the members' ids, so a contact " ab12 " is recognised as the
    // member "AB12" and left out.
    const QString slot = raw.trimmed().toUpper();
    if (slot.isEmpty() || existing.contains(slot)) continue;
    QString title = groupTextOf(contact, "display_name");
    if (title.isEmpty()) title = groupTextOf(contact, "name");
    // A contact without a name is titled with its slot id as written, not the upper-cased one.
    if (title.isEmpty()) title = raw;
    candidates.push_back({slot, title, raw});
  }
  return candidates;
}

// Only the entered text is trimmed: " Team " against the current "Team" gives none, while "team"
// is a new title.
std::optional<QString> ConversationGroupRules::renameTarget(const QString& text, const QString& currentTitle) {
  const QString title = text.trimmed();
  if (title.isEmpty() || title == currentTitle) return std::nullopt;
  return title;
}

QString ConversationGroupRules::uploadedAvatarUrl(const Json& reply, const FileUrlResolver& resolver) {
  // A missing or malformed `file` becomes an empty object, so the lookups below find nothing and
  // the result is empty.
  const Json file =
      reply.is_object() && reply.contains("file") && reply["file"].is_object() ? reply["file"] : Json::object();
  QString url;
  // The first key with text that is not blank wins; a blank `public_url` lets `publicUrl` be
  // tried.
  for (const char* key : {"public_url", "publicUrl", "url"}) {
    url = groupTextOf(file, key).trimmed();
    if (!url.isEmpty()) break;
  }
  // A direct address is preferred to an id, so the id is read only when none of the three keys had
  // one.
  if (!url.isEmpty()) return resolver.resolveRelative(url);
  QString id = groupTextOf(file, "id").trimmed();
  if (id.isEmpty()) id = groupTextOf(file, "_id").trimmed();
  if (id.isEmpty()) return {};
  return resolver.buildApiDownloadUrl(id);
}

// Compares exactly, so callers should pass the normalised `slotId` of a candidate, not its
// `subtitle`.
bool GroupAddSelection::isSelected(const QString& slotId) const {
  return std::find(_slotIds.begin(), _slotIds.end(), slotId) != _slotIds.end();
}

// Keeps each id at most once. Ticking A, B and then A again leaves B; ticking A once more puts it
// at the end, giving B, A.
void GroupAddSelection::toggle(const QString& slotId) {
  const auto it = std::find(_slotIds.begin(), _slotIds.end(), slotId);
  if (it != _slotIds.end()) {
    _slotIds.erase(it);
  } else {
    _slotIds.push_back(slotId);
  }
}

}  // namespace tamrix
