/*
 * Builds the sheet's model from the opener's person map plus the facts fetched once the sheet is
 * open. `load()` runs a gallery read and a security read side by side. Both hold a guarded pointer
 * to the loader, take a fresh copy of the shared facts after their waits, change their own fields
 * in it and pass it to `_apply`, which signals only a real difference.
 */
#include "features/contacts/controllers/user_profile_sheet_loader.h"

namespace tamrix {
namespace {

// Leaves out the action flags because neither load alters them; a load that did would need them
// compared here, or `changed` would not fire.
bool sameFacts(const UserProfileSheetModel::Facts& a, const UserProfileSheetModel::Facts& b) {
  return a.contact == b.contact && a.storedKey == b.storedKey && a.about == b.about && a.avatars == b.avatars &&
         a.pageIndex == b.pageIndex;
}

}  // namespace

// `_fallback` must copy the avatars before `opener` is moved into `_facts`. This holds because the
// header declares `_fallback` first and members initialise in declaration order.
UserProfileSheetLoader::UserProfileSheetLoader(Json person, QString name, UserProfileSheetModel::Facts opener,
                                               ContactDetailsPorts ports, QObject* parent)
    : QObject(parent),
      _person(person.is_object() ? std::move(person) : Json::object()),
      _name(std::move(name)),
      _fallback(opener.avatars),
      _facts(std::move(opener)),
      _ports(std::move(ports)) {}

UserProfileSheetModel UserProfileSheetLoader::model() const {
  const QDateTime now = _ports.now ? _ports.now() : QDateTime::currentDateTime();
  return UserProfileSheetModel::build(_person, _name, _facts, now);
}

void UserProfileSheetLoader::_apply(UserProfileSheetModel::Facts next) {
  if (sameFacts(next, _facts)) return;
  _facts = std::move(next);
  Q_EMIT changed();
}

QCoro::Task<void> UserProfileSheetLoader::load() { return _both(QPointer<UserProfileSheetLoader>(this)); }

QCoro::Task<void> UserProfileSheetLoader::_both(QPointer<UserProfileSheetLoader> self) {
  // Both tasks start running at their call, before the first await, so neither read waits for the
  // other to finish.
  auto avatars = _avatars(self);
  auto security = _security(self);
  co_await avatars;
  co_await security;
}

QCoro::Task<void> UserProfileSheetLoader::_avatars(QPointer<UserProfileSheetLoader> self) {
  if (!self) co_return;
  const std::optional<int64_t> userId = PersonProfileRules::sheetUserId(self->_person);
  const auto fetch = self->_ports.avatars;
  const QString baseUrl = self->_ports.baseUrl;
  // Starts as the opener's pictures, so a missing id, a failed request or an unusable reply all
  // end with them.
  std::vector<AvatarItem> items = self->_fallback;
  if (userId && fetch) {
    try {
      auto fetching = fetch(*userId);
      const Json reply = co_await fetching;
      if (auto loaded = PersonProfileRules::avatarsFromReply(reply, baseUrl)) items = std::move(*loaded);
    } catch (...) {
      // The sheet shows what the opener knew; a gallery it could not read is no error of its own.
    }
  }
  if (!self) co_return;
  UserProfileSheetModel::Facts next = self->_facts;
  next.avatars = std::move(items);
  self->_apply(std::move(next));
}

QCoro::Task<void> UserProfileSheetLoader::_security(QPointer<UserProfileSheetLoader> self) {
  if (!self) co_return;
  // A copy keeps the callbacks alive through waits that may outlast the loader.
  const ContactDetailsPorts ports = self->_ports;
  const QString slot = PersonProfileRules::slotId(self->_person);
  std::optional<Contact> contact;
  if (!slot.isEmpty() && ports.contact) {
    try {
      auto reading = ports.contact(slot);
      contact = co_await reading;
    } catch (...) {
      contact.reset();
    }
    if (!self) co_return;
  }
  std::optional<QString> about;
  if (!slot.isEmpty() && ports.about) {
    auto asking = ports.about(slot);
    about = co_await asking;
    if (!self) co_return;
  }
  std::optional<int64_t> userId = PersonProfileRules::sheetUserId(self->_person);
  // The map's id wins; the book entry's serves only when the map has none, which is why the
  // contact is read before the key.
  if (!userId && contact) userId = contact->userId;
  std::optional<ContactPublicKey> stored;
  if (userId && *userId > 0 && ports.storedKey) {
    try {
      auto reading = ports.storedKey(*userId);
      stored = co_await reading;
    } catch (...) {
      // The chips keep what they showed.
      co_return;
    }
    if (!self) co_return;
  }
  // Taken afresh: the gallery may have arrived meanwhile.
  UserProfileSheetModel::Facts next = self->_facts;
  next.contact = contact;
  next.storedKey = stored;
  // Blank text leaves the earlier `about` in place.
  if (about && !about->trimmed().isEmpty()) next.about = about->trimmed();
  self->_apply(std::move(next));
}

}  // namespace tamrix
