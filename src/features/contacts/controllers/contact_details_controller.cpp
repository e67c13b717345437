/*
 * Holds what a contact details page shows and refreshes it through optional asynchronous ports.
 * The constructor seeds the state from the opener's JSON; refresh() then awaits the ports one
 * after another and publishes through _set, which signals changed() when something differs. The
 * coroutines are static and hold a QPointer, which they test after each wait before touching the
 * controller, since it may be destroyed while they are suspended. A failed avatar request is
 * absorbed in _loadAvatars, while other exceptions end the refresh in its catch block. Overlapping
 * refreshes are not serialised.
 */
#include "features/contacts/controllers/contact_details_controller.h"

#include "core/errors/app_exception.h"
#include "logging/logger.h"
#include "utils/map_readers.h"

#include <exception>

namespace tamrix {
namespace {

QString failureText(const std::exception_ptr& failure) {
  return exceptionMessage(failure, QStringLiteral("Неизвестная ошибка"));
}

}  // namespace

std::optional<ContactPublicKey> ContactDetailsState::resolvedKey() const {
  return PersonProfileRules::resolvedQrKey(storedKey, contact, PersonProfileRules::linkedUserId(person));
}

// The spinner and the error view appear only while there is neither a contact nor an avatar to
// show. An error after a successful load therefore still gives cards, and loading takes precedence
// over an error.
ContactDetailsState::Body ContactDetailsState::body() const {
  if (loading && !contact && avatars.empty()) return Body::loading;
  if (error && !contact && avatars.empty()) return Body::error;
  return Body::cards;
}

ContactDetailsController::ContactDetailsController(Json person, ContactDetailsPorts ports, QObject* parent)
    : QObject(parent), _ports(std::move(ports)) {
  _state.person = person.is_object() ? std::move(person) : Json::object();
  // Needs _state.person and _ports to be set already, because fallbackAvatars reads both.
  _state.avatars = fallbackAvatars();
  // A person with a slot id shows its snapshot at once, never a spinner.
  _state.loading = _state.slotId().isEmpty();
}

std::vector<AvatarItem> ContactDetailsController::fallbackAvatars() const {
  const Json& person = _state.person;
  // The book entry's picture comes first, then the two spellings in the opener's map. Before the
  // first refresh has stored a contact, only the latter two can contribute.
  return PersonProfileRules::fallbackAvatars(
      {_state.contact ? _state.contact->avatarUrl : std::nullopt, mapread::textAt(person, {"avatar_url"}),
       mapread::textAt(person, {"avatarUrl"})},
      _ports.baseUrl);
}

std::vector<AvatarItem> ContactDetailsController::galleryItems() const {
  return _state.avatars.empty() ? fallbackAvatars() : _state.avatars;
}

void ContactDetailsController::_set(ContactDetailsState next) {
  // Callers pass a modified copy of the current state, so an unchanged result stops here and
  // listeners are not woken.
  if (next == _state) return;
  _state = std::move(next);
  Q_EMIT changed();
}

QCoro::Task<void> ContactDetailsController::refresh() { return _refresh(QPointer<ContactDetailsController>(this)); }

QCoro::Task<std::vector<AvatarItem>> ContactDetailsController::_loadAvatars(QPointer<ContactDetailsController> self,
                                                                            std::optional<int64_t> userId) {
  // Worked out before the wait, so that there is still a list to return if the controller is gone
  // afterwards.
  std::vector<AvatarItem> fallback = self ? self->fallbackAvatars() : std::vector<AvatarItem>{};
  if (!self || !userId || *userId < 1 || !self->_ports.avatars) co_return fallback;
  std::exception_ptr failure;
  Json reply;
  try {
    auto fetching = self->_ports.avatars(*userId);
    reply = co_await fetching;
  } catch (...) {
    failure = std::current_exception();
  }
  if (!self) co_return fallback;
  // Copied after the wait, so that changes published while the request ran are not rolled back.
  ContactDetailsState next = self->_state;
  if (failure) {
    // Kept apart from `error`: a failed gallery request is recorded, but the refresh goes on with
    // the fallback pictures.
    next.avatarsError = failureText(failure);
    self->_set(std::move(next));
    co_return fallback;
  }
  next.avatarsError.reset();
  self->_set(std::move(next));
  auto items = PersonProfileRules::avatarsFromReply(reply, self->_ports.baseUrl);
  if (!items) co_return fallback;
  std::vector<AvatarItem> loaded = std::move(*items);
  co_return loaded;
}

QCoro::Task<void> ContactDetailsController::_refresh(QPointer<ContactDetailsController> self) {
  if (!self) co_return;
  const QString slot = self->_state.slotId();
  // Without a slot id no port is called; the refresh ends with an error and the loading flag
  // cleared.
  if (slot.isEmpty()) {
    ContactDetailsState next = self->_state;
    next.loading = false;
    next.error = QStringLiteral("Не удалось определить Slot ID контакта");
    self->_set(std::move(next));
    co_return;
  }
  // Copies in the coroutine frame keep the person and the port callables alive across the waits,
  // even if the controller is destroyed.
  const Json person = self->_state.person;
  const ContactDetailsPorts ports = self->_ports;
  try {
    std::optional<Contact> contact;
    if (ports.contact) {
      auto reading = ports.contact(slot);
      contact = co_await reading;
      if (!self) co_return;
    }
    // An id in the opener's map wins over the book entry's. Without either, the stored key, the
    // avatar request and the decision are skipped.
    const std::optional<int64_t> userId = PersonProfileRules::linkedUserId(person)
                                              ? PersonProfileRules::linkedUserId(person)
                                              : (contact ? contact->userId : std::nullopt);
    const std::optional<QDateTime> lastSync = ports.lastSync ? ports.lastSync() : std::nullopt;
    // The opener's text is the starting value and gives way to any server answer, even an empty
    // one: "Hi" locally and "" from the server end up as no text at all.
    QString about = mapread::textOr(mapread::present(person, "about")).trimmed();
    if (ports.about) {
      auto asking = ports.about(slot);
      const std::optional<QString> fromServer = co_await asking;
      if (!self) co_return;
      if (fromServer) about = fromServer->trimmed();
    }
    std::optional<ContactPublicKey> stored;
    if (userId && ports.storedKey) {
      auto reading = ports.storedKey(*userId);
      stored = co_await reading;
      if (!self) co_return;
    }
    const QDateTime now = ports.now ? ports.now() : QDateTime::currentDateTime();
    std::vector<PersonChatEntry> chats;
    if (ports.chats) {
      auto listing = ports.chats();
      const Json list = co_await listing;
      if (!self) co_return;
      chats = PersonProfileRules::chatMemberships(list, person, now);
    }
    const std::optional<PersonChatEntry> direct = PersonProfileRules::directChat(chats);
    auto loadingAvatars = _loadAvatars(self, userId);
    std::vector<AvatarItem> avatars = co_await loadingAvatars;
    if (!self) co_return;
    std::optional<OutgoingEncryptionDecision> decision;
    if (ports.decision && userId && *userId >= 1) {
      // The decision is asked for the direct chat's members; with no such chat, or one without
      // members, a single-member list is built from this person instead.
      Json members = direct && !direct->members.empty()
                         ? direct->members
                         : Json::array({Json{{"user_id", *userId},
                                             {"slot_id", toStd(slot)},
                                             {"display_name", toStd(PersonProfileRules::displayName(person))}}});
      auto deciding = ports.decision(std::move(members));
      decision = co_await deciding;
      if (!self) co_return;
    }
    // The state is copied only after the last wait. An earlier copy would undo the avatarsError
    // that _loadAvatars has just published. Since the other results are stored together here, an
    // exception halfway leaves the previous values in place.
    ContactDetailsState next = self->_state;
    next.contact = contact;
    next.lastSync = lastSync;
    next.storedKey = stored;
    next.chats = std::move(chats);
    next.directChat = direct;
    next.decision = decision;
    next.avatars = std::move(avatars);
    next.about = about.isEmpty() ? std::nullopt : std::optional<QString>(about);
    next.loading = false;
    next.error.reset();
    self->_set(std::move(next));
  } catch (...) {
    const QString text = failureText(std::current_exception());
    // Logged before the self check, so a failure is recorded even when the controller no longer
    // exists.
    AppLogger::instance().w(QStringLiteral("Не удалось обновить профиль контакта: ") + text);
    if (!self) co_return;
    ContactDetailsState next = self->_state;
    next.error = text;
    next.loading = false;
    self->_set(std::move(next));
  }
}

}  // namespace tamrix
