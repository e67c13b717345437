/*
 * Derives what a person's profile shows from loosely typed JSON maps, the stored key and the local
 * contact: identity, presence lines, key and encryption labels, shared chats, avatars and share
 * texts. The id and name readers drive the search for shared chats, whose sorted result is the
 * input for picking the direct chat and the recent ones. The key labels and the fingerprint expect
 * the key that `resolvedQrKey` has chosen, not the raw stored one. No state is kept, and functions
 * that compare with the current time take it as a parameter.
 */
#include "features/contacts/controllers/person_profile_rules.h"

#include "services/contacts/qr_key_confirmation_port.h"
#include "utils/avatar_utils.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

#include <QUrl>
#include <QUrlQuery>

#include <algorithm>

namespace tamrix {
namespace {

using mapread::present;

QString trimmedTextOf(const Json& map, const char* key) { return mapread::textOr(present(map, key)).trimmed(); }

// Only a JSON boolean counts, so 1 or the text "true" gives false.
bool isTrue(const Json& map, const char* key) {
  const Json* value = present(map, key);
  return value && value->is_boolean() && value->get<bool>();
}

QString hhmm(const QDateTime& time) { return time.toString(QStringLiteral("HH:mm")); }

// The user id a member map names: `user_id`, else `id`, else `userId`.
std::optional<int64_t> memberUserId(const Json& member) {
  // The first key present decides even if its value cannot be read; a bad `user_id` is not made up
  // for by a good `id`.
  for (const char* key : {"user_id", "id", "userId"})
    if (const Json* value = present(member, key)) return safeInt(*value);
  return std::nullopt;
}

// Upper-cased because `chatMemberships` upper-cases the person's slot id too, which makes the
// comparison ignore case.
QString memberSlotId(const Json& member) {
  return mapread::textOr(mapread::firstPresent(member, {"slot_id", "slotId"})).toUpper();
}

// Lenient integer of an avatar entry's field: integers, truncated numbers, texts parsed.
std::optional<int64_t> entryInt(const Json& entry, const char* key) {
  const Json* value = present(entry, key);
  return value ? safeInt(*value) : std::nullopt;
}

}  // namespace

QString PersonProfileRules::slotId(const Json& person) { return trimmedTextOf(person, "slot_id"); }

// Unlike `memberUserId`, an unreadable `user_id` falls through to `linked_user_id`. The plain `id`
// is not consulted, so a map holding only that has no linked user.
std::optional<int64_t> PersonProfileRules::linkedUserId(const Json& person) {
  if (const Json* value = present(person, "user_id"))
    if (auto id = safeInt(*value)) return id;
  if (const Json* value = present(person, "linked_user_id")) return safeInt(*value);
  return std::nullopt;
}

// Also accepts `id`, as the last choice. The first key present is final: if its value cannot be
// read, the later ones are not tried.
std::optional<int64_t> PersonProfileRules::sheetUserId(const Json& person) {
  const Json* value = mapread::firstPresent(person, {"user_id", "linked_user_id", "id"});
  return value ? safeInt(*value) : std::nullopt;
}

// A name of spaces counts as missing. The slot id is the last resort and may itself be empty, so
// callers can get an empty name.
QString PersonProfileRules::displayName(const Json& person) {
  for (const char* key : {"display_name", "name"}) {
    const QString name = trimmedTextOf(person, key);
    if (!name.isEmpty()) return name;
  }
  return slotId(person);
}

// Returns local time, which the presence functions rely on when they compare calendar dates and
// print hours.
std::optional<QDateTime> PersonProfileRules::readDate(const Json* value) {
  if (!value || value->is_null()) return std::nullopt;
  if (value->is_number_integer()) {
    const int64_t raw = value->get<int64_t>();
    // Integers up to 1000000000000 are taken as seconds and larger ones as milliseconds:
    // 1700000000 is multiplied to 1700000000000, while 1700000000001 is used as it stands.
    const int64_t ms = raw <= 1000000000000LL ? raw * 1000 : raw;
    return QDateTime::fromMSecsSinceEpoch(ms).toLocalTime();
  }
  if (value->is_string()) {
    const QString text = toQString(value->get_ref<const std::string&>()).trimmed();
    if (text.isEmpty()) return std::nullopt;
    // Qt reads an ISO text without an offset as local time, so the conversion below leaves it
    // unchanged; one with an offset or a Z is shifted to the local zone.
    QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
    if (!parsed.isValid()) parsed = QDateTime::fromString(text, Qt::ISODate);
    if (!parsed.isValid()) return std::nullopt;
    return parsed.toLocalTime();
  }
  return std::nullopt;
}

std::optional<QDateTime> PersonProfileRules::lastSeen(const Json& person) {
  return readDate(mapread::firstPresent(person, {"last_seen_at", "lastSeenAt", "last_seen", "lastSeen"}));
}

QString PersonProfileRules::formatDateTime(const std::optional<QDateTime>& time) {
  if (!time || !time->isValid()) return QStringLiteral("—");
  return time->toLocalTime().toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

// The checks run from the most recent case to the oldest and each relies on the earlier ones
// having returned, so their order must be kept.
QString PersonProfileRules::contactPresence(const Json& person, const QDateTime& now) {
  if (isTrue(person, "is_online") || isTrue(person, "isOnline")) return QStringLiteral("в сети");
  const auto seen = lastSeen(person);
  if (!seen) return QStringLiteral("был(а) в сети недавно");
  const QDateTime local = now.toLocalTime();
  // The difference is negative when the last-seen time lies ahead of `now`, as with clocks that
  // disagree, so such a time also reads as just now.
  if (seen->secsTo(local) < 60) return QStringLiteral("был(а) в сети только что");
  const QDate today = local.date();
  // From here the calendar date decides before the time passed: at 00:10, someone seen at 23:50
  // gets the yesterday line although only 20 minutes have gone by.
  if (seen->date() == today) return QStringLiteral("был(а) в сети сегодня в ") + hhmm(*seen);
  const QDate yesterday = QDateTime(today, QTime(0, 0)).addSecs(-24 * 3600).date();
  if (seen->date() == yesterday) return QStringLiteral("был(а) в сети вчера в ") + hhmm(*seen);
  // The division drops the remainder, so 6 days and 23 hours count as 6 and still get a weekday
  // name, while 7 full days get a date.
  if (seen->secsTo(local) / 86400 > 6)
    return QStringLiteral("был(а) в сети ") + seen->toString(QStringLiteral("dd.MM.yyyy")) + QStringLiteral(" в ") +
           hhmm(*seen);
  static const char* const weekdays[] = {"в понедельник", "во вторник", "в среду",      "в четверг",
                                         "в пятницу",     "в субботу",  "в воскресенье"};
  // Qt numbers Monday as 1 and Sunday as 7, so subtracting 1 fits a table that starts on Monday.
  // The table's order must not change, and the date has to be valid for the index to stay within
  // it.
  return QStringLiteral("был(а) в сети ") + QString::fromUtf8(weekdays[seen->date().dayOfWeek() - 1]) +
         QStringLiteral(" в ") + hhmm(*seen);
}

// Follows the same order of checks as `contactPresence` with shorter texts and no weekday step:
// whatever is older than yesterday gets a numeric date and time.
QString PersonProfileRules::sheetPresence(const Json& person, const QDateTime& now) {
  if (isTrue(person, "is_online") || isTrue(person, "isOnline")) return QStringLiteral("В сети");
  const auto seen = lastSeen(person);
  if (!seen) return QStringLiteral("Был(а) недавно");
  const QDateTime local = now.toLocalTime();
  if (seen->secsTo(local) < 60) return QStringLiteral("Был(а) только что");
  const QDate today = local.date();
  if (seen->date() == today) return QStringLiteral("Сегодня в ") + hhmm(*seen);
  if (seen->date() == QDateTime(today, QTime(0, 0)).addSecs(-86400).date())
    return QStringLiteral("Вчера в ") + hhmm(*seen);
  return seen->toString(QStringLiteral("dd.MM.yyyy, HH:mm"));
}

// Reads only `is_online`, while the two presence lines above also accept `isOnline`.
bool PersonProfileRules::detailsOnline(const Json& person) { return isTrue(person, "is_online"); }

QString PersonProfileRules::detailsPresence(const Json& person) {
  return detailsOnline(person) ? QStringLiteral("Онлайн") : formatDateTime(lastSeen(person));
}

// A stored key with any text in it wins, verified or not. Otherwise a key is put together from the
// local contact, but only from a verified one with a non-blank local key, so an unverified contact
// never yields a key here.
std::optional<ContactPublicKey> PersonProfileRules::resolvedQrKey(const std::optional<ContactPublicKey>& stored,
                                                                  const std::optional<Contact>& contact,
                                                                  std::optional<int64_t> userId) {
  if (stored && !stored->publicKey.trimmed().isEmpty()) return stored;
  if (!contact || !contact->isVerified) return std::nullopt;
  const QString local = contact->localPublicKey.value_or(QString()).trimmed();
  if (local.isEmpty()) return std::nullopt;
  ContactPublicKey key;
  // The caller's user id goes before the contact's own; 0 means that neither is known.
  key.userId = userId.value_or(contact->userId.value_or(0));
  key.publicKey = local;
  key.version = 1;
  // This source matches neither the QR nor the server names, so `keySourceLabel` reports such a
  // key as saved locally, while `isVerified` below makes `trustLabel` show it as verified.
  key.source = QStringLiteral("local_contact");
  // Without a key exchange time, the day the contact was added stands in for it.
  key.updatedAt = contact->keyExchangedAt ? contact->keyExchangedAt : std::optional<QDateTime>(contact->addedAt);
  key.name = contact->displayName;
  key.isVerified = true;
  return key;
}

// The slot id is tested without trimming, so pass one that `slotId` has already trimmed. The key
// may be blank and is trimmed here.
bool PersonProfileRules::authorizedQrAllowed(const QString& slotId, const std::optional<ContactPublicKey>& resolved) {
  return !slotId.isEmpty() && resolved && !resolved->publicKey.trimmed().isEmpty();
}

QString PersonProfileRules::fingerprint(const std::optional<ContactPublicKey>& resolved) {
  if (!resolved || resolved->publicKey.trimmed().isEmpty()) return QStringLiteral("—");
  // The hash is taken over the key text as stored; trimming serves only the blank test above.
  return QrKeyConfirmation::groupedSha256(resolved->publicKey);
}

QString PersonProfileRules::keySourceLabel(const std::optional<ContactPublicKey>& resolved) {
  if (!resolved) return QStringLiteral("Не подтверждено");
  if (resolved->source == QLatin1String("qr") || resolved->source == QLatin1String("qr_mutual"))
    return QStringLiteral("Подтвержден через QR");
  if (resolved->source == QLatin1String("server")) return QStringLiteral("Получен с сервера");
  return QStringLiteral("Сохранён локально");
}

ProfileLabel PersonProfileRules::trustLabel(const std::optional<ContactPublicKey>& resolved) {
  if (!resolved) return {QStringLiteral("Не подтвержден"), ProfileTone::secondaryText};
  // Verification is tested before the source, so a verified key that came from the server reads as
  // verified and not merely as received.
  if (resolved->isMutualQrVerified || resolved->isVerified)
    return {QStringLiteral("Верифицирован"), ProfileTone::positiveLight};
  if (resolved->source == QLatin1String("server")) return {QStringLiteral("Ключ получен"), ProfileTone::primary};
  return {QStringLiteral("Не подтвержден"), ProfileTone::secondaryText};
}

ProfileLabel PersonProfileRules::modeLabel(const std::optional<OutgoingEncryptionDecision>& decision) {
  if (!decision) return {QStringLiteral("Не определено"), ProfileTone::muted};
  switch (decision->mode) {
    case OutgoingEncryptionMode::e2eLocalVerified:
      return {QStringLiteral("Верифицирован"), ProfileTone::positive};
    case OutgoingEncryptionMode::e2eServer:
      return {QStringLiteral("Ключ получен"), ProfileTone::serverKey};
    case OutgoingEncryptionMode::plaintextFallback:
      return {QStringLiteral("Требует проверки"), ProfileTone::warning};
    case OutgoingEncryptionMode::encryptionUnavailable:
      return {QStringLiteral("Недоступно"), ProfileTone::danger};
  }
  // Reached only if the mode holds a value that no case names; a label has to be returned even
  // then.
  return {QStringLiteral("Не определено"), ProfileTone::muted};
}

QString PersonProfileRules::securitySummary(const std::optional<OutgoingEncryptionDecision>& decision) {
  if (!decision) return QStringLiteral("Сводка безопасности пока недоступна.");
  switch (decision->mode) {
    case OutgoingEncryptionMode::e2eLocalVerified:
      return QStringLiteral("Готов к E2E локально (mutual QR подтвержден).");
    case OutgoingEncryptionMode::e2eServer:
      return QStringLiteral("Доступно E2E через серверные ключи.");
    case OutgoingEncryptionMode::plaintextFallback:
      return QStringLiteral("Части ключей не хватает, возможен plaintext fallback.");
    case OutgoingEncryptionMode::encryptionUnavailable:
      return QStringLiteral("Локальные ключи недоступны на устройстве.");
  }
  return QStringLiteral("Сводка безопасности пока недоступна.");
}

// A source named in the person's map wins. Otherwise it is inferred, and either sign is enough: a
// stored key with a QR source, or a contact that uses local encryption. This takes the stored key,
// since one built by `resolvedQrKey` from a contact has lost any QR source.
QString PersonProfileRules::addedSource(const Json& person, const std::optional<ContactPublicKey>& stored,
                                        const std::optional<Contact>& contact) {
  const QString given = trimmedTextOf(person, "added_source");
  if (!given.isEmpty()) return given;
  const bool scanned =
      stored && (stored->source == QLatin1String("qr") || stored->source == QLatin1String("qr_mutual"));
  if (scanned || (contact && contact->encryptionType == EncryptionType::localE2E)) return QStringLiteral("QR");
  return QStringLiteral("sync/id (не определено)");
}

// Only the admin role is translated; other texts are passed on as they are, and a role that is not
// a text gives none.
std::optional<QString> PersonProfileRules::roleLabel(const Json& person) {
  const Json* role = present(person, "role");
  if (!role || !role->is_string()) return std::nullopt;
  const QString text = toQString(role->get_ref<const std::string&>());
  return text == QLatin1String("admin") ? QStringLiteral("Администратор") : text;
}

// Collects the chats that list the person as a member, newest activity first. Chats without a
// positive id or without any member maps are skipped, and fields missing from a chat are filled
// with fallbacks instead of dropping it.
std::vector<PersonChatEntry> PersonProfileRules::chatMemberships(const Json& chats, const Json& person,
                                                                 const QDateTime& now) {
  std::vector<PersonChatEntry> entries;
  if (!chats.is_array()) return entries;
  const QString slot = slotId(person).toUpper();
  const auto userId = linkedUserId(person);
  const QString name = displayName(person);
  for (const Json& chat : chats) {
    const auto id = mapread::intForm(present(chat, "id"));
    if (!id || *id < 1) continue;
    Json members = Json::array();
    // Members that are not maps are dropped, so the matching below and the users of
    // `entry.members` see objects only.
    if (const Json* list = present(chat, "members"); list && list->is_array())
      for (const Json& member : *list)
        if (member.is_object()) members.push_back(member);
    if (members.empty()) continue;
    // Either a matching user id or a matching slot id is enough. Both sides are guarded against
    // being absent: without the tests of `userId` and `slot`, a person lacking an id would match
    // the first member that lacks one too.
    const bool found = std::any_of(members.begin(), members.end(), [&](const Json& member) {
      if (userId && memberUserId(member) == userId) return true;
      return !slot.isEmpty() && memberSlotId(member) == slot;
    });
    if (!found) continue;

    PersonChatEntry entry;
    entry.id = *id;
    entry.members = members;
    const Json* last = present(chat, "last_message");
    const bool lastIsMap = last && last->is_object();
    // A preview given by the chat goes before the last message, whose text is looked at only when
    // that message is a map.
    if (const Json* preview = present(chat, "preview_text")) {
      entry.preview = mapread::textOr(preview);
    } else if (const Json* text =
                   lastIsMap ? mapread::firstPresent(*last, {"text", "content", "encrypted_text"}) : nullptr) {
      entry.preview = mapread::textOr(text);
    } else {
      entry.preview = QStringLiteral("Нет сообщений");
    }
    std::optional<QDateTime> activity;
    if (lastIsMap) activity = readDate(mapread::firstPresent(*last, {"created_at", "createdAt", "timestamp"}));
    if (!activity) activity = readDate(mapread::firstPresent(chat, {"last_message_at", "updated_at", "created_at"}));
    // A chat with no readable time gets `now`, which places it among the newest in the sort below.
    entry.lastActivityAt = activity.value_or(now);
    entry.type = present(chat, "type") ? mapread::textOr(present(chat, "type")) : QStringLiteral("direct");
    QString title;
    // The first title key present ends the search even if its text is blank; a later key is then
    // not tried and the fallback below applies.
    for (const char* key : {"title", "display_name", "name"}) {
      if (const Json* value = present(chat, key)) {
        title = mapread::textOr(value).trimmed();
        break;
      }
    }
    // An untitled direct chat is named after the person, any other type by its number, so a group
    // with id 42 becomes "Чат #42".
    if (title.isEmpty())
      title = entry.type == QLatin1String("direct") ? name : QStringLiteral("Чат #") + QString::number(*id);
    entry.title = title;
    entries.push_back(std::move(entry));
  }
  // The sort is stable, so chats with equal times, such as several that were given `now`, keep the
  // order they had in `chats`.
  std::stable_sort(entries.begin(), entries.end(), [](const PersonChatEntry& a, const PersonChatEntry& b) {
    return a.lastActivityAt > b.lastActivityAt;
  });
  return entries;
}

// Takes the first match, which is the most recently active direct chat as long as the entries keep
// the order of `chatMemberships`.
std::optional<PersonChatEntry> PersonProfileRules::directChat(const std::vector<PersonChatEntry>& entries) {
  for (const PersonChatEntry& entry : entries)
    if (entry.type == QLatin1String("direct")) return entry;
  return std::nullopt;
}

// Keeps the given order, leaves out the direct chat by its id and stops at three. With five
// entries of which the second is the direct chat, the result is the first, third and fourth.
std::vector<PersonChatEntry> PersonProfileRules::recentChats(const std::vector<PersonChatEntry>& entries,
                                                             const std::optional<PersonChatEntry>& direct) {
  std::vector<PersonChatEntry> recent;
  for (const PersonChatEntry& entry : entries) {
    if (direct && entry.id == direct->id) continue;
    recent.push_back(entry);
    if (recent.size() == 3) break;
  }
  return recent;
}

// None covers both a reply without an avatar array and one in which no entry has a usable address,
// so an empty list is never handed to the sort.
std::optional<std::vector<AvatarItem>> PersonProfileRules::avatarsFromReply(const Json& reply, const QString& baseUrl) {
  const Json* list = present(reply, "avatars");
  if (!list || !list->is_array()) return std::nullopt;
  std::vector<AvatarItem> items;
  for (const Json& entry : *list) {
    if (!entry.is_object()) continue;
    const Json* rawUrl = present(entry, "avatar_url");
    const auto url = AvatarUtils::resolveUrl(rawUrl ? mapread::textForm(rawUrl) : std::nullopt, baseUrl);
    if (!url || url->isEmpty()) continue;
    AvatarItem item;
    item.url = url;
    item.id = entryInt(entry, "id");
    // An unreadable order leaves the item's default in place and does not drop the avatar.
    if (const auto order = entryInt(entry, "display_order")) item.displayOrder = static_cast<int>(*order);
    item.isMain = isTrue(entry, "is_main");
    // Only texts are accepted, although `readDate` also reads numbers, so a numeric creation time
    // is ignored.
    if (const Json* created = present(entry, "created_at"); created && created->is_string()) {
      const auto time = readDate(created);
      if (time) item.createdAt = time;
    }
    items.push_back(std::move(item));
  }
  if (items.empty()) return std::nullopt;
  return sortedAvatarItems(std::move(items));
}

// The candidates are in order of preference: the first that resolves to a non-empty address
// becomes the single, main avatar, and the rest are not looked at. An empty result means that none
// did.
std::vector<AvatarItem> PersonProfileRules::fallbackAvatars(const std::vector<std::optional<QString>>& candidates,
                                                            const QString& baseUrl) {
  for (const auto& candidate : candidates) {
    const auto url = AvatarUtils::resolveUrl(candidate, baseUrl);
    if (!url || url->isEmpty()) continue;
    AvatarItem item;
    item.url = url;
    item.isMain = true;
    item.displayOrder = 0;
    return {item};
  }
  return {};
}

QString PersonProfileRules::shareText(const QString& name, const QString& slotId) {
  return QStringLiteral("Контакт Tamrix: ") + name + QLatin1Char('\n') + QStringLiteral("ID: ") + slotId;
}

QString PersonProfileRules::shareErrorText(const QString& failure) {
  const QString lower = failure.toLower();
  // The failure text is lower-cased first, so new markers must be written in lower case. The
  // status codes include their brackets: "[503]" matches, a bare 503 does not.
  for (const char* marker : {"сервер недоступен", "timeout", "transport fallback", "[502]", "[503]", "[504]"})
    if (lower.contains(QString::fromUtf8(marker)))
      return QStringLiteral("Сервер недоступен. Попробуйте отправить контакт ещё раз.");
  return QStringLiteral("Не удалось отправить контакт");
}

QString PersonProfileRules::shareMailto(const QString& name, const QString& slotId) {
  QUrlQuery query;
  query.addQueryItem(QStringLiteral("subject"), shareSubject());
  query.addQueryItem(QStringLiteral("body"), shareText(name, slotId));
  QUrl mail(QStringLiteral("mailto:"));
  mail.setQuery(query);
  // Full encoding escapes the Cyrillic letters and turns the line break from `shareText` into %0A,
  // so the link holds only ASCII characters.
  return mail.toString(QUrl::FullyEncoded);
}

}  // namespace tamrix
