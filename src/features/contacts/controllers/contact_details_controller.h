#pragma once

#include "features/contacts/controllers/person_profile_rules.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>

namespace tamrix {

// What the contact details page reads besides the opener's map; each may be left unset.
struct ContactDetailsPorts {
  // The person's entry of the local contact book (after loading it).
  std::function<QCoro::Task<std::optional<Contact>>(QString slotId)> contact;
  // The server profile's `about`; none when the request fails or gives none (failures stay silent).
  std::function<QCoro::Task<std::optional<QString>>(QString slotId)> about;
  std::function<QCoro::Task<std::optional<ContactPublicKey>>(int64_t userId)> storedKey;
  // The chat list's chat maps.
  std::function<QCoro::Task<Json>()> chats;
  // The `/users/<id>/avatars` reply; throws on failure.
  std::function<QCoro::Task<Json>(int64_t userId)> avatars;
  // What a send to these members would do.
  std::function<QCoro::Task<OutgoingEncryptionDecision>(Json members)> decision;
  std::function<std::optional<QDateTime>()> lastSync;
  std::function<QDateTime()> now;
  QString baseUrl;
};

// Everything the page shows, from the opener's snapshot and the last refresh.
struct ContactDetailsState {
  Json person = Json::object();
  bool loading = true;
  std::optional<QString> error;
  std::optional<Contact> contact;
  std::optional<ContactPublicKey> storedKey;
  std::vector<PersonChatEntry> chats;
  std::optional<PersonChatEntry> directChat;
  std::optional<OutgoingEncryptionDecision> decision;
  std::optional<QDateTime> lastSync;
  std::vector<AvatarItem> avatars;
  std::optional<QString> avatarsError;
  std::optional<QString> about;

  QString slotId() const { return PersonProfileRules::slotId(person); }
  QString displayName() const { return PersonProfileRules::displayName(person); }
  std::optional<ContactPublicKey> resolvedKey() const;
  bool qrAllowed() const { return PersonProfileRules::authorizedQrAllowed(slotId(), resolvedKey()); }
  // Which of the three bodies shows: the spinner, the error view, or the cards.
  enum class Body { loading, error, cards };
  Body body() const;
  bool operator==(const ContactDetailsState&) const = default;
};

// The contact details page's state without widgets: the opener's snapshot at once, then one
// refresh of the book entry, profile text, stored key, shared chats, avatars and send decision.
// A failed part keeps what was known; the last refresh to end wins.
class ContactDetailsController : public QObject {
  Q_OBJECT
public:
  ContactDetailsController(Json person, ContactDetailsPorts ports, QObject* parent = nullptr);

  const ContactDetailsState& state() const { return _state; }
  // Starts a refresh; the returned task ends with it (the controller owns it either way).
  QCoro::Task<void> refresh();
  // The gallery to open: the loaded list, else the fallback.
  std::vector<AvatarItem> galleryItems() const;
  std::vector<AvatarItem> fallbackAvatars() const;

Q_SIGNALS:
  void changed();

private:
  static QCoro::Task<void> _refresh(QPointer<ContactDetailsController> self);
  static QCoro::Task<std::vector<AvatarItem>> _loadAvatars(QPointer<ContactDetailsController> self,
                                                           std::optional<int64_t> userId);
  void _set(ContactDetailsState next);

  ContactDetailsPorts _ports;
  ContactDetailsState _state;
};

}  // namespace tamrix
