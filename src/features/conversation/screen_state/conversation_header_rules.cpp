/*
 * Works out what a conversation header shows from plain values: conversation type, member count,
 * member JSON, contacts and avatar maps. The functions keep no state between calls, so they can be
 * called in any order. The flags from kindOf feed actions, groupHeaderMembers and
 * participantsInset, so how a conversation type behaves is decided in one place. findPeer and
 * groupHeaderMembers share one test for the user's own entry and therefore skip the same members.
 * An empty optional means "unknown", and the caller picks the fallback.
 */
#include "features/conversation/screen_state/conversation_header_rules.h"

#include "services/chat/chat_name_helper.h"
#include "utils/avatar_utils.h"
#include "utils/map_readers.h"

#include <cmath>

namespace tamrix {

// The braces fill the struct by position: groupLike, classicGroup, hideCallButtons, tasks.
// Reordering its fields would change every result here without a compile error. The count matters
// only when the type is unset: 3 members make a classic group, 2 do not.
ConversationHeaderKind ConversationHeaderRules::kindOf(const std::optional<QString>& effectiveType, int memberCount) {
  if (!effectiveType) {
    const bool group = memberCount > 2;
    return {group, group, false, false};
  }
  const QString& type = *effectiveType;
  if (type == QLatin1String("group")) return {true, true, false, false};
  if (type == QLatin1String("task")) return {true, false, true, true};
  // Group-like but not classic: such a conversation gets the group menu, yet no participants strip
  // and no call buttons.
  if (type == QLatin1String("channel") || type == QLatin1String("notification") ||
      type == QLatin1String("external_channel")) {
    return {true, false, true, false};
  }
  if (type == QLatin1String("notes")) return {false, false, true, false};
  // Every other string ends here with all flags false, whatever the member count. The comparisons
  // are case-sensitive, so "Group" lands here too.
  return {};
}

// Examples with calls available: a classic group gives search, audioCall, videoCall, groupMenu; a
// task gives search, tasksCalendar, groupMenu; notes give search alone.
std::vector<HeaderAction> ConversationHeaderRules::actions(const ConversationHeaderKind& kind, bool callsAvailable) {
  std::vector<HeaderAction> out{HeaderAction::search};
  if (kind.tasks) out.push_back(HeaderAction::tasksCalendar);
  if (callsAvailable && !kind.hideCallButtons && !kind.tasks) {
    out.push_back(HeaderAction::audioCall);
    out.push_back(HeaderAction::videoCall);
  }
  if (kind.groupLike) out.push_back(HeaderAction::groupMenu);
  return out;
}

// Takes a JSON integer or a string holding a decimal one, so " 42 " gives 42. Fractions, other
// text and out-of-range numbers give nullopt rather than 0, which could pass for a real id.
std::optional<int64_t> ConversationHeaderRules::memberUserId(const Json& member) {
  const Json* v = mapread::firstPresent(member, {"user_id", "id"});
  if (!v) return std::nullopt;
  if (v->is_number_integer()) return v->get<int64_t>();
  if (v->is_string()) {
    bool ok = false;
    const qlonglong n = toQString(v->get_ref<const std::string&>()).trimmed().toLongLong(&ok);
    if (ok) return n;
  }
  return std::nullopt;
}

std::optional<QString> ConversationHeaderRules::memberSlotId(const Json& member) {
  return mapread::textForm(mapread::firstPresent(member, {"slot_id", "slotId"}));
}

namespace {

// One match, by id or by slot, is enough. With neither `me` nor `mySlot` known, nobody counts as
// own and callers see every member. The check of `me` is needed: two empty optionals compare
// equal, so a member without an id would otherwise pass for the user.
bool isOwnEntry(const Json& member, std::optional<int64_t> me, const std::optional<QString>& mySlot) {
  if (me && ConversationHeaderRules::memberUserId(member) == me) return true;
  if (mySlot) {
    const auto slot = ConversationHeaderRules::memberSlotId(member);
    if (slot && slot->toUpper() == mySlot->toUpper()) return true;
  }
  return false;
}

std::optional<QString> memberAvatar(const Json& member) {
  const Json* v = mapread::firstPresent(member, {"avatar_url", "avatarUrl", "avatar"});
  if (!v || !v->is_string()) return std::nullopt;
  return toQString(v->get_ref<const std::string&>());
}

}  // namespace

// Returns a copy, so the result does not depend on `members` staying alive. An empty list, or one
// with only the own entry, gives nullopt.
std::optional<Json> ConversationHeaderRules::findPeer(const Json& members, std::optional<int64_t> me,
                                                      const std::optional<QString>& mySlot) {
  if (!members.is_array()) return std::nullopt;
  for (const Json& member : members) {
    if (!member.is_object() || isOwnEntry(member, me, mySlot)) continue;
    return member;
  }
  return std::nullopt;
}

std::optional<bool> ConversationHeaderRules::peerOnline(const Json& member, const std::optional<Contact>& contact) {
  // The presence of a key decides, not its value: `is_online` false beats a contact that is
  // online.
  if (mapread::has(member, "is_online") || mapread::has(member, "isOnline")) {
    return mapread::isTrue(member, "is_online") || mapread::isTrue(member, "isOnline");
  }
  if (contact) return contact->isOnline;
  return std::nullopt;
}

// Keys of `avatars` must be stored in upper case, because both lookups convert only the key they
// search for. The slot is tried before the user id.
std::optional<QString> ConversationHeaderRules::cachedAvatarFor(const AvatarMap& avatars,
                                                                const std::optional<QString>& slot,
                                                                const std::optional<QString>& userId) {
  if (slot) {
    const auto it = avatars.constFind(slot->toUpper());
    if (it != avatars.constEnd()) return *it;
  }
  if (userId) {
    const auto it = avatars.constFind(userId->toUpper());
    if (it != avatars.constEnd()) return *it;
  }
  return std::nullopt;
}

std::vector<Json> ConversationHeaderRules::groupHeaderMembers(const ConversationHeaderKind& kind, const Json& members,
                                                              std::optional<int64_t> me,
                                                              const std::optional<QString>& mySlot,
                                                              const QHash<QString, QString>& contactsMap,
                                                              const AvatarMap& avatars, const ContactLookup& contactFor,
                                                              const QString& apiBase) {
  std::vector<Json> out;
  if (!kind.classicGroup || !members.is_array()) return out;
  for (const Json& member : members) {
    if (!member.is_object() || isOwnEntry(member, me, mySlot)) continue;
    const auto slot = memberSlotId(member);
    const auto userId = memberUserId(member);
    const auto userIdText = userId ? std::optional<QString>(QString::number(*userId)) : std::nullopt;
    // An empty std::function throws when called, hence the test of `contactFor` as well as of the
    // slot.
    const std::optional<Contact> contact = slot && contactFor ? contactFor(*slot) : std::nullopt;
    const auto rawName = mapread::textForm(mapread::firstPresent(member, {"display_name", "displayName", "name"}));
    const QString name = ChatNameHelper::resolveParticipantName(
        rawName, &contactsMap, slot.value_or(QStringLiteral("Пользователь")), slot, userIdText);
    // Order of preference: the cached avatar, the contact's, then the member's own. The next
    // source is asked only when the one before has no value; an empty cached string still counts
    // as a value.
    std::optional<QString> avatar = cachedAvatarFor(avatars, slot, userIdText);
    if (!avatar && contact) avatar = contact->avatarUrl;
    if (!avatar) avatar = memberAvatar(member);
    const auto absolute = AvatarUtils::resolveUrl(avatar, apiBase);
    // One positive source is enough here, so an online contact outweighs a member's explicit
    // false, unlike in peerOnline.
    const bool online =
        mapread::isTrue(member, "is_online") || mapread::isTrue(member, "isOnline") || (contact && contact->isOnline);
    // Starting from a copy keeps the member's other keys. The overwritten ones get a uniform
    // shape: a `user_id` of "42" becomes the number 42, and a missing one becomes an explicit
    // null.
    Json participant = member;
    participant["slot_id"] = slot ? Json(toStd(*slot)) : Json(nullptr);
    participant["user_id"] = userId ? Json(*userId) : Json(nullptr);
    participant["name"] = toStd(name);
    participant["avatar_url"] = absolute ? Json(toStd(*absolute)) : Json(nullptr);
    participant["is_online"] = online;
    out.push_back(std::move(participant));
  }
  return out;
}

// Each inset is a little more than the strip's height: 60 against 56 expanded, 38 against 32
// collapsed. Without a strip it is 0.
double ConversationHeaderRules::participantsInset(const ConversationHeaderKind& kind, int memberCount, bool expanded) {
  if (!kind.classicGroup || memberCount <= 1) return 0;
  return expanded ? kStripInsetExpanded : kStripInsetCollapsed;
}

// A collapsed strip expands wherever it is tapped, so opening a profile from it takes two taps.
StripTap ConversationHeaderRules::stripTap(bool expanded, bool onAvatar) {
  if (onAvatar) return expanded ? StripTap::openProfile : StripTap::expand;
  return expanded ? StripTap::collapse : StripTap::expand;
}

std::optional<QString> ConversationHeaderRules::typingLine(const std::optional<QString>& typingName) {
  if (!typingName) return std::nullopt;
  const QString name = typingName->trimmed();
  if (name.isEmpty()) return std::nullopt;
  return name + QStringLiteral(" печатает...");
}

// Ignores changes below half a unit: with 100 stored, 100.3 is dropped and 100.5 is taken. The -1
// for an unset value lets a first report of 0 through, since it differs by 1.
bool ConversationHeaderRules::storesHeaderBottom(std::optional<double> stored, double reported) {
  return std::abs(reported - stored.value_or(-1)) >= kBottomEpsilon;
}

}  // namespace tamrix
