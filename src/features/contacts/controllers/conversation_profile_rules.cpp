/*
 * Turns loosely typed profile maps into the facts a profile sheet opens with, and those facts into
 * a call request. A message's sender is looked up in the members array first and built from the
 * message only when that finds nobody. The resulting map is then read according to where the
 * profile was opened from. No state is kept between calls.
 */
#include "features/contacts/controllers/conversation_profile_rules.h"

#include "utils/map_readers.h"

namespace tamrix {

namespace {

// Accepts an integer, or a text that is wholly a decimal number once trimmed: " 42 " gives 42,
// while "42a", fractions and booleans give none.
std::optional<int64_t> profileIntOf(const Json* v) {
  if (!v) return std::nullopt;
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_string()) {
    bool ok = false;
    const qlonglong n = toQString(v->get_ref<const std::string&>()).trimmed().toLongLong(&ok);
    if (ok) return n;
  }
  return std::nullopt;
}

// An unreadable value does not end the search: `user_id` "abc" with `id` 7 gives 7.
std::optional<int64_t> firstInt(const Json& map, std::initializer_list<const char*> keys) {
  for (const char* key : keys) {
    if (auto n = profileIntOf(mapread::present(map, key))) return n;
  }
  return std::nullopt;
}

}  // namespace

Json ConversationProfileRules::senderProfile(const Message& message, const Json& members) {
  if (members.is_array()) {
    for (const Json& member : members) {
      if (member.is_object() && firstInt(member, {"user_id", "id"}) == message.senderId) return member;
    }
  }
  // Unlike a member map, which is returned whole, this one carries no slot id.
  Json profile = Json::object();
  profile["user_id"] = message.senderId;
  profile["name"] = toStd(message.senderName.value_or(QStringLiteral("Пользователь")));
  profile["avatar_url"] = message.senderAvatarUrl ? Json(toStd(*message.senderAvatarUrl)) : Json(nullptr);
  return profile;
}

ProfileFacts ConversationProfileRules::derive(ProfileSource source, const Json& profile, const QString& title) {
  ProfileFacts facts;
  facts.slotId = mapread::textForm(mapread::present(profile, "slot_id")).value_or(QString());
  // Only a sender's map has its `id` read as the user id; for the other two sources an `id` alone
  // leaves the user id empty.
  switch (source) {
    case ProfileSource::sender:
      facts.userId = firstInt(profile, {"user_id", "id"});
      break;
    case ProfileSource::participant:
      facts.userId = firstInt(profile, {"user_id", "linked_user_id"});
      break;
    case ProfileSource::chat:
      facts.userId = firstInt(profile, {"user_id"});
      break;
  }
  facts.avatarUrl = mapread::stringAt(profile, "avatar_url");
  if (!facts.avatarUrl) facts.avatarUrl = mapread::stringAt(profile, "avatarUrl");
  facts.qrName = title;
  // A chat keeps the given title on the QR card even when its map has a name.
  if (source != ProfileSource::chat) {
    if (auto name = mapread::stringAt(profile, "name")) facts.qrName = *name;
  }
  return facts;
}

bool ConversationProfileRules::qrAllowed(const std::optional<QString>& publicKey, const QString& slotId) {
  return publicKey && !publicKey->trimmed().isEmpty() && !slotId.trimmed().isEmpty();
}

Json ConversationProfileRules::callRequest(int64_t chatId, const QString& title, const ProfileFacts& facts) {
  Json request = Json::object();
  request["action"] = "start_call";
  request["chatId"] = chatId;
  request["chatTitle"] = toStd(title);
  request["contactSlotId"] = toStd(facts.slotId);
  // A missing user id or avatar is written as null, so the request has the same six keys each
  // time.
  request["contactUserId"] = facts.userId ? Json(*facts.userId) : Json(nullptr);
  request["contactAvatarUrl"] = facts.avatarUrl ? Json(toStd(*facts.avatarUrl)) : Json(nullptr);
  return request;
}

}  // namespace tamrix
