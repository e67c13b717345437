#pragma once

#include "core/json.h"
#include "models/contact.h"

#include <QCoroTask>
#include <QHash>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

// The one name shown for a person or a chat: chat titles, sender names, callers, the user's own
// name. Sources are weighed in a fixed order: the user's contacts, then names remembered from
// earlier answers, then the payload's own names, then ids, then a fixed fallback. Every useful
// name found on the way is remembered in the active account's names cache
// (`LocalCacheService::instance()`), so later lookups without contacts still find it. No state
// of its own.
class ChatNameHelper {
public:
  ChatNameHelper() = delete;

  // Normalised id (trimmed, upper-cased) → display name; a contact or member may stand in it under
  // its slot id and under its user id.
  using ContactsMap = QHash<QString, QString>;
  using ContactsLoader = std::function<QCoro::Task<std::vector<Contact>>()>;

  static QString resolveParticipantName(const std::optional<QString>& name, const ContactsMap* contactsMap = nullptr,
                                        const QString& defaultName = QStringLiteral("Пользователь"),
                                        const std::optional<QString>& slotId = std::nullopt,
                                        const std::optional<QString>& userId = std::nullopt);
  // Waits for the loader's contacts; answers without contacts when loading or mapping fails.
  static QCoro::Task<QString> resolveParticipantNameAsync(QString defaultName, ContactsLoader loadContacts,
                                                          std::optional<QString> name, std::optional<QString> userId,
                                                          std::optional<QString> slotId = std::nullopt);
  static QString resolveMessageSenderName(const ContactsMap* contactsMap, const Json& metadata, int64_t senderId,
                                          const QString& senderName);
  static QString resolveCurrentUserName(const Json& user);
  static QString getChatTitle(const Json& chat, const std::optional<QString>& currentUserId = std::nullopt,
                              const std::optional<QString>& currentSlotId = std::nullopt,
                              const ContactsMap* contactsMap = nullptr);
  static ContactsMap buildContactsMap(const std::vector<Contact>& contacts);
  static ContactsMap augmentContactsMapWithMembers(const ContactsMap& contactsMap, const Json& members);
  // What `augmentContactsMapWithMembers` gives under the members' own slot and user keys, and
  // nothing else: the names of one chat's title without copying the whole contact map.
  static ContactsMap contactsMapForMembers(const ContactsMap& contactsMap, const Json& members);

  // Whether a name says anything about the person (not blank, not a placeholder address, not one
  // of the fallback or generic texts).
  static bool _isUsefulDisplayName(const QString& name);
  static void _rememberName(const QString& name, const std::optional<QString>& slotId,
                            const std::optional<QString>& userId);
  static std::optional<QString> _norm(const std::optional<QString>& id);
  static bool _isOtherMember(const Json& member, const std::optional<QString>& currentUserId,
                             const std::optional<QString>& currentSlotId);
};

}  // namespace tamrix
