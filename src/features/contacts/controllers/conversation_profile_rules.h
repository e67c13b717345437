#pragma once

#include "core/json.h"
#include "features/chat/domain/entities/message.h"
#include "services/crypto/contact_public_key.h"

#include <QString>

#include <cstdint>
#include <optional>

namespace tamrix {

// Where a profile was opened from: a message's sender, a member of the strip, the header.
enum class ProfileSource { sender, participant, chat };

// What the profile sheet is opened with, derived from the profile map.
struct ProfileFacts {
  QString slotId;
  std::optional<int64_t> userId;
  std::optional<QString> avatarUrl;
  // The name on the QR card.
  QString qrName;
  bool operator==(const ProfileFacts&) const = default;
};

// What a profile sheet opened from a conversation, a chat row or the members shows and offers.
struct ProfileSheetVM {
  Json profile;
  ProfileFacts facts;
  // Given only when the QR card may be shown.
  std::optional<ContactPublicKey> qrKey;
  // "Позвонить" is offered with this request; null while calls cannot start.
  Json callRequest;
};

// The rules of the profiles opened from a conversation, without widgets.
class ConversationProfileRules {
public:
  // The sender's member map, else one made of the message's sender fields.
  static Json senderProfile(const Message& message, const Json& members);
  static ProfileFacts derive(ProfileSource source, const Json& profile, const QString& title);
  // The QR card needs a stored, non-blank key and a slot.
  static bool qrAllowed(const std::optional<QString>& publicKey, const QString& slotId);
  // The audio call a profile's "Позвонить" asks the navigation layer for, keys in this order.
  static Json callRequest(int64_t chatId, const QString& title, const ProfileFacts& facts);
};

}  // namespace tamrix
