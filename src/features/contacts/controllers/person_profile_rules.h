#pragma once

#include "core/json.h"
#include "models/avatar_item.h"
#include "models/contact.h"
#include "services/crypto/contact_public_key.h"
#include "services/crypto/outgoing_encryption.h"

#include <QDateTime>
#include <QString>

#include <cstdint>
#include <optional>
#include <vector>

namespace tamrix {

// A colour role the profile views paint a label in; the views map it onto the theme.
enum class ProfileTone { positive, positiveLight, serverKey, warning, danger, muted, primary, secondaryText };

// One chat the user shares with the person.
struct PersonChatEntry {
  int64_t id = 0;
  QString type;
  QString title;
  QString preview;
  QDateTime lastActivityAt;  // local
  Json members = Json::array();
  bool operator==(const PersonChatEntry&) const = default;
};

struct ProfileLabel {
  QString text;
  ProfileTone tone = ProfileTone::muted;
  bool operator==(const ProfileLabel&) const = default;
};

// The rules the contact details screen and the user profile sheet share about a person as an
// opener knows it (a plain map of lenient values): who it is, when it was last seen, which key
// stands behind its authorised QR card, which chats are shared with it, how its avatars are read,
// and what sharing it says. Pure functions: no services, no widgets.
class PersonProfileRules {
public:
  PersonProfileRules() = delete;

  // --- Identity
  static QString slotId(const Json& person);  // trimmed text form of `slot_id`
  // The details screen's user id: `user_id`, else `linked_user_id`.
  static std::optional<int64_t> linkedUserId(const Json& person);
  // The sheet's user id: the first present of `user_id`, `linked_user_id`, `id`.
  static std::optional<int64_t> sheetUserId(const Json& person);
  // `display_name`, else `name`, trimmed and non-empty, else the slot id.
  static QString displayName(const Json& person);

  // --- Dates and presence
  // A date-time value as local time: integers are seconds up to 10^12 and milliseconds above it,
  // texts ISO 8601; anything else none.
  static std::optional<QDateTime> readDate(const Json* value);
  static std::optional<QDateTime> lastSeen(const Json& person);
  // "yyyy-MM-dd HH:mm" of a local time, "—" for none.
  static QString formatDateTime(const std::optional<QDateTime>& time);
  // The contact list's line: "в сети", else "был(а) в сети …" with today, yesterday, a weekday
  // within six days, or a date.
  static QString contactPresence(const Json& person, const QDateTime& now);
  // The sheet's chip: "В сети" for `is_online` or `isOnline`, else "Был(а) …" forms.
  static QString sheetPresence(const Json& person, const QDateTime& now);
  // The details screen's chip reads `is_online` alone: "Онлайн", else the last visit formatted.
  static bool detailsOnline(const Json& person);
  static QString detailsPresence(const Json& person);

  // --- Keys
  // The stored key when it has a public key; else one made from a verified local contact with a
  // local public key; else none.
  static std::optional<ContactPublicKey> resolvedQrKey(const std::optional<ContactPublicKey>& stored,
                                                       const std::optional<Contact>& contact,
                                                       std::optional<int64_t> userId);
  static bool authorizedQrAllowed(const QString& slotId, const std::optional<ContactPublicKey>& resolved);
  // The fingerprint the scan confirmation shows (grouped SHA-256 of the key text), "—" without one.
  static QString fingerprint(const std::optional<ContactPublicKey>& resolved);
  static QString keySourceLabel(const std::optional<ContactPublicKey>& resolved);
  // The sheet's trust chip.
  static ProfileLabel trustLabel(const std::optional<ContactPublicKey>& resolved);
  // The details screen's encryption box: its label and tone, and the summary under it.
  static ProfileLabel modeLabel(const std::optional<OutgoingEncryptionDecision>& decision);
  static QString securitySummary(const std::optional<OutgoingEncryptionDecision>& decision);
  // The added-source chip: the map's `added_source`, else "QR" for a key stored from a scan or a
  // local-encryption contact, else "sync/id (не определено)".
  static QString addedSource(const Json& person, const std::optional<ContactPublicKey>& stored,
                             const std::optional<Contact>& contact);
  // The role chip, none without a role: "Администратор" for `admin`, any other role unchanged.
  static std::optional<QString> roleLabel(const Json& person);

  // --- Shared chats
  // The chats of `chats` that have the person among their members, newest activity first. Chats
  // with an id below 1 or without members are left out. `now` stands in for a missing activity.
  static std::vector<PersonChatEntry> chatMemberships(const Json& chats, const Json& person, const QDateTime& now);
  // The most recently active direct chat of `entries` (which are newest first); none without one.
  static std::optional<PersonChatEntry> directChat(const std::vector<PersonChatEntry>& entries);
  // Up to three entries other than the direct chat, in order.
  static std::vector<PersonChatEntry> recentChats(const std::vector<PersonChatEntry>& entries,
                                                  const std::optional<PersonChatEntry>& direct);

  // --- Avatars
  // The person's gallery from a `/users/<id>/avatars` reply, main first; none when the reply
  // gives no usable entry (the caller then shows the fallback).
  static std::optional<std::vector<AvatarItem>> avatarsFromReply(const Json& reply, const QString& baseUrl);
  // The first candidate URL that resolves, as one main item; empty when none does.
  static std::vector<AvatarItem> fallbackAvatars(const std::vector<std::optional<QString>>& candidates,
                                                 const QString& baseUrl);

  // --- Sharing
  static bool canShare(const QString& slotId) { return !slotId.isEmpty(); }
  static QString shareText(const QString& name, const QString& slotId);
  static QString shareSubject() { return QStringLiteral("Контакт Tamrix"); }
  static QString shareErrorText(const QString& failure);
  // The mailto: link a text share opens.
  static QString shareMailto(const QString& name, const QString& slotId);
};

}  // namespace tamrix
