/*
 * Answers the contact and encryption-key requests of a test service from maps held in memory, so
 * what one request changes the next one sees. Each route passes through a wrapper that hands out
 * queued scripted answers first and falls back to a handler, which begins by turning the bearer
 * token into the owner's slot. The maps are keyed by slots in upper case: the public accessors and
 * the path and body parsing convert to it, while the slot from the sign-in server is used as it
 * comes. Accounts and device keys live in the sign-in server and are read anew for each request.
 */
#include "support/fake_contacts_server.h"

#include "support/fake_realtime_endpoint.h"

#include <algorithm>

namespace tamrix::testing {

namespace {

FakeResponse detail(int status, const char* text) { return FakeResponse::json(Json{{"detail", text}}, status); }

}  // namespace

void FakeContactsServer::install(FakeService& service) {
  using Endpoint = FakeResponse (FakeContactsServer::*)(const RecordedRequest&);
  // The lookup key is the request's own path and not the route pattern, so a wildcard route is
  // scripted with a concrete path, such as "DELETE" and "/api/v1/contacts/BBBBB2". A scripted
  // answer replaces the handler completely: no token is checked and no list changes.
  auto route = [this, &service](const char* method, const char* path, Endpoint endpoint) {
    service.on(method, path, [this, endpoint](const RecordedRequest& request) {
      auto scripted = _scripted.find(request.method + QLatin1Char(' ') + request.path);
      // A used-up queue stays in the map, so finding the key is not enough; front() on an empty
      // deque would be undefined.
      if (scripted != _scripted.end() && !scripted->second.empty()) {
        FakeResponse answer = scripted->second.front();
        scripted->second.pop_front();
        return answer;
      }
      return (this->*endpoint)(request);
    });
  };
  route("GET", "/api/v1/contacts", &FakeContactsServer::_list);
  route("POST", "/api/v1/contacts", &FakeContactsServer::_add);
  route("POST", "/api/v1/encryption/contacts", &FakeContactsServer::_addEncryptionContact);
  route("POST", "/api/v1/encryption/keys", &FakeContactsServer::_publishKey);
  route("GET", "/api/v1/encryption/contacts", &FakeContactsServer::_listEncryptionContacts);
  route("DELETE", "/api/v1/encryption/contacts/*", &FakeContactsServer::_deleteEncryptionContact);
  route("DELETE", "/api/v1/encryption/keys", &FakeContactsServer::_deleteOwnKeys);
  route("PATCH", "/api/v1/contacts/*", &FakeContactsServer::_rename);
  route("DELETE", "/api/v1/contacts/*", &FakeContactsServer::_remove);
}

// Answers are appended, so two calls for the same method and path play out one after the other,
// and the real handler takes over again once the queue is empty.
void FakeContactsServer::scriptNext(const QString& method, const QString& path,
                                    const std::vector<FakeResponse>& answers) {
  auto& queue = _scripted[method + QLatin1Char(' ') + path];
  queue.insert(queue.end(), answers.begin(), answers.end());
}

// Goes straight into the list, unlike the POST route: the slot need not be registered, no
// `contact_request` is sent, and a repeated call adds a second entry.
void FakeContactsServer::addContact(const QString& ownerSlot, const QString& contactSlot) {
  _contacts[ownerSlot.toUpper()].push_back(contactSlot.toUpper());
}

std::vector<QString> FakeContactsServer::contactsOf(const QString& ownerSlot) const {
  auto it = _contacts.find(ownerSlot.toUpper());
  return it == _contacts.end() ? std::vector<QString>{} : it->second;
}

// Builds the row in layers, where a later one overwrites an earlier one: account data, the owner's
// nickname, online state, then the extras of the test. With a display name "Robert" and a nickname
// "Bob", both `nickname` and `display_name` come out as "Bob".
Json FakeContactsServer::_row(const QString& owner, const QString& slot) {
  Json row = Json::object();
  row["slot_id"] = toStd(slot);
  // A slot without an account still gets a row, just without the user id and the names taken from
  // the account.
  if (auto* account = _auth.account(slot)) {
    row["user_id"] = account->userId;
    row["display_name"] = toStd(account->displayName);
    if (!account->avatarUrl.isEmpty()) row["avatar_url"] = toStd(account->avatarUrl);
    if (!account->lastSeenAt.isEmpty()) row["last_seen_at"] = toStd(account->lastSeenAt);
  }
  if (auto names = _nicknames.find(owner); names != _nicknames.end()) {
    if (auto name = names->second.find(slot); name != names->second.end()) {
      row["nickname"] = toStd(name->second);
      row["display_name"] = toStd(name->second);
    }
  }
  // With no realtime endpoint set, the member is still present and false.
  row["is_online"] = _realtime && _realtime->isOnline(slot);
  // Extras come last so that a test can override any member, including `is_online`. They are keyed
  // by the contact alone, so every owner sees the same ones.
  if (auto it = _extras.find(slot); it != _extras.end())
    for (const auto& [key, value] : it->second.items()) row[key] = value;
  return row;
}

FakeResponse FakeContactsServer::_list(const RecordedRequest& request) {
  const auto owner = _auth.slotOfBearer(request);
  if (!owner) return detail(401, FakeAuthServer::kInvalidToken);
  Json rows = Json::array();
  for (const auto& slot : _listed(*owner)) rows.push_back(_row(*owner, slot));
  return FakeResponse::json(Json{{"contacts", rows}});
}

// Own contacts keep their order and come first. If AAAAA1 has added CCCCC3 and BBBBB2 is also
// registered, the result is CCCCC3 alone, or CCCCC3, BBBBB2 with the every-account mode on.
// Renaming and removing check against this same list, so whatever is shown can also be changed.
std::vector<QString> FakeContactsServer::_listed(const QString& owner) const {
  std::vector<QString> listed = contactsOf(owner);
  if (_listsEveryAccount) {
    const auto removed = _removed.find(owner);
    for (const QString& slot : _auth.slotIds()) {
      if (slot == owner || std::find(listed.begin(), listed.end(), slot) != listed.end()) continue;
      // Removal marks and the bot check filter just the accounts added by this loop; a bot that is
      // an own contact stays listed.
      if (removed != _removed.end() && removed->second.count(slot)) continue;
      if (const auto* account = _auth.account(slot); account && account->isBot) continue;
      listed.push_back(slot);
    }
  }
  return listed;
}

FakeResponse FakeContactsServer::_rename(const RecordedRequest& request) {
  const auto owner = _auth.slotOfBearer(request);
  if (!owner) return detail(401, FakeAuthServer::kInvalidToken);
  // Takes the last path segment, so "/api/v1/contacts/bbbbb2" names BBBBB2.
  const QString slot = request.path.section(QLatin1Char('/'), -1).trimmed().toUpper();
  const auto listed = _listed(*owner);
  if (std::find(listed.begin(), listed.end(), slot) == listed.end()) return detail(404, "Контакт не найден");
  // An unreadable body becomes null here, and the is_object() test has to come before value(),
  // which throws on anything but an object.
  const Json body = request.json().value_or(Json());
  const auto nickname = body.is_object() ? jsonString(body.value("nickname", Json())) : std::nullopt;
  if (!nickname) return detail(400, FakeAuthServer::kBadRequest);
  // A nickname of blanks counts as empty and clears the stored one, whereas a body without a
  // usable nickname was already refused with 400.
  if (nickname->trimmed().isEmpty())
    _nicknames[*owner].erase(slot);
  else
    _nicknames[*owner][slot] = nickname->trimmed();
  return FakeResponse::json(_row(*owner, slot));
}

FakeResponse FakeContactsServer::_remove(const RecordedRequest& request) {
  const auto owner = _auth.slotOfBearer(request);
  if (!owner) return detail(401, FakeAuthServer::kInvalidToken);
  const QString slot = request.path.section(QLatin1Char('/'), -1).trimmed().toUpper();
  const auto listed = _listed(*owner);
  if (std::find(listed.begin(), listed.end(), slot) == listed.end()) return detail(404, "Контакт не найден");
  // In the every-account mode the slot may be listed without being in the own list. The erase then
  // does nothing, and the mark in `_removed` is what hides the account.
  auto& own = _contacts[*owner];
  own.erase(std::remove(own.begin(), own.end(), slot), own.end());
  _removed[*owner].insert(slot);
  // Without this the old nickname would come back if the contact were added again.
  _nicknames[*owner].erase(slot);
  return FakeResponse::json(Json{{"ok", true}});
}

FakeResponse FakeContactsServer::_add(const RecordedRequest& request) {
  const auto owner = _auth.slotOfBearer(request);
  if (!owner) return detail(401, FakeAuthServer::kInvalidToken);
  const Json body = request.json().value_or(Json());
  const auto slot = body.is_object() ? jsonString(body.value("slot_id", Json())) : std::nullopt;
  if (!slot) return detail(400, FakeAuthServer::kBadRequest);
  const QString wanted = slot->trimmed().toUpper();
  if (!_auth.account(wanted)) return detail(404, FakeAuthServer::kUnknownUser);
  // The duplicate check looks at the own list and not at `_listed`, so an account shown just by
  // the every-account mode can still be added and moves to the front part.
  auto& list = _contacts[*owner];
  if (std::find(list.begin(), list.end(), wanted) != list.end()) return detail(409, "Контакт уже добавлен");
  list.push_back(wanted);
  _removed[*owner].erase(wanted);
  if (_realtime) {
    const auto* from = _auth.account(*owner);
    // The predicate matches access tokens by the account they belong to, so the event is meant for
    // the added account. `wanted` is captured by value, and `from_name` is empty if the owner's
    // account is not found.
    _realtime->pushWhere(
        [this, wanted](const QString& token) { return _auth.slotOfAccessToken(token) == wanted; },
        QStringLiteral("contact_request"),
        Json{{"from_slot_id", toStd(*owner)}, {"from_name", from ? toStd(from->displayName) : std::string()}});
  }
  return FakeResponse::json(_row(*owner, wanted), 201);
}

std::vector<Json> FakeContactsServer::encryptionContactsOf(const QString& ownerSlot) const {
  auto it = _encryptionContacts.find(ownerSlot.toUpper());
  return it == _encryptionContacts.end() ? std::vector<Json>{} : it->second;
}

QString FakeContactsServer::publishedKeyOf(const QString& ownerSlot) const {
  auto it = _publishedKeys.find(ownerSlot.toUpper());
  return it == _publishedKeys.end() ? QString() : it->second;
}

// Stores the whole body, so a test can also check members that are not validated here. Bodies pile
// up, repeats included, and do not feed the GET list, which is built from the accounts' device
// keys.
FakeResponse FakeContactsServer::_addEncryptionContact(const RecordedRequest& request) {
  const auto owner = _auth.slotOfBearer(request);
  if (!owner) return detail(401, FakeAuthServer::kInvalidToken);
  const Json body = request.json().value_or(Json());
  const auto slot = body.is_object() ? jsonString(body.value("slot_id", Json())) : std::nullopt;
  const auto key = body.is_object() ? jsonString(body.value("public_key", Json())) : std::nullopt;
  if (!slot || !key || key->isEmpty()) return detail(400, FakeAuthServer::kBadRequest);
  _encryptionContacts[*owner].push_back(body);
  return FakeResponse::json(Json{{"ok", true}});
}

// A new key replaces the previous one. The account's device keys stay as they are, so publishing
// does not change what its contacts are shown.
FakeResponse FakeContactsServer::_publishKey(const RecordedRequest& request) {
  const auto owner = _auth.slotOfBearer(request);
  if (!owner) return detail(401, FakeAuthServer::kInvalidToken);
  const Json body = request.json().value_or(Json());
  const auto key = body.is_object() ? jsonString(body.value("public_key", Json())) : std::nullopt;
  if (!key || key->isEmpty()) return detail(400, FakeAuthServer::kBadRequest);
  _publishedKeys[*owner] = *key;
  return FakeResponse::json(Json{{"ok", true}});
}

FakeResponse FakeContactsServer::_listEncryptionContacts(const RecordedRequest& request) {
  const auto owner = _auth.slotOfBearer(request);
  if (!owner) return detail(401, FakeAuthServer::kInvalidToken);
  const std::set<int64_t>& removed = _removedKeys[*owner];
  Json rows = Json::array();
  // Goes through the own contacts even when the every-account mode is on, and leaves out those
  // without device keys or whose user id the owner took off.
  for (const QString& slot : contactsOf(*owner)) {
    const auto* account = _auth.account(slot);
    if (!account || account->encryptionKeys.empty() || removed.count(account->userId)) continue;
    QString device = account->latestEncryptionDevice;
    // If the latest device has no key, the last device in key order stands in: with keys for "a"
    // and "b" and a latest device "c", "b" is used. The check for empty keys above is what makes
    // rbegin() valid.
    if (!account->encryptionKeys.count(device)) device = account->encryptionKeys.rbegin()->first;
    Json row = {{"user_id", account->userId},
                {"public_key", toStd(account->encryptionKeys.at(device))},
                {"source", "server"},
                {"user_name", toStd(account->displayName)}};
    if (auto v = account->encryptionKeyVersions.find(device); v != account->encryptionKeyVersions.end())
      row["key_version"] = v->second;
    if (auto t = account->encryptionKeyTimes.find(device); t != account->encryptionKeyTimes.end())
      row["updated_at"] = toStd(t->second);
    rows.push_back(row);
  }
  return FakeResponse::json(Json{{"contacts", rows}});
}

// The id must be a positive number: "abc" and "0" give 400. An id that belongs to no contact is
// accepted, and repeating the request changes nothing. The mark is not lifted by adding the
// contact again.
FakeResponse FakeContactsServer::_deleteEncryptionContact(const RecordedRequest& request) {
  const auto owner = _auth.slotOfBearer(request);
  if (!owner) return detail(401, FakeAuthServer::kInvalidToken);
  bool ok = false;
  const int64_t userId = request.path.section(QLatin1Char('/'), -1).toLongLong(&ok);
  if (!ok || userId <= 0) return detail(400, FakeAuthServer::kBadRequest);
  _removedKeys[*owner].insert(userId);
  return FakeResponse::json(Json{{"ok", true}});
}

FakeResponse FakeContactsServer::_deleteOwnKeys(const RecordedRequest& request) {
  const auto owner = _auth.slotOfBearer(request);
  if (!owner) return detail(401, FakeAuthServer::kInvalidToken);
  auto* account = _auth.account(*owner);
  if (!account) return detail(404, FakeAuthServer::kUnknownUser);
  // Versions and times are looked up by device, and the latest device names an entry of the key
  // map, so all four are cleared together. Contacts then stop seeing a row for this account,
  // because its key map is empty.
  account->encryptionKeys.clear();
  account->encryptionKeyVersions.clear();
  account->encryptionKeyTimes.clear();
  account->latestEncryptionDevice.clear();
  _publishedKeys.erase(*owner);
  return FakeResponse::json(Json{{"ok", true}});
}

}  // namespace tamrix::testing
