#pragma once

#include "core/json.h"
#include "support/fake_auth_server.h"
#include "support/fake_service.h"

#include <QString>

#include <deque>
#include <map>
#include <set>
#include <vector>

namespace tamrix::testing {

// The service's contact lists, kept per account of the fake sign-in server: `GET /contacts`
// lists the signed-in account's contacts as {"contacts":[...]}, `POST /contacts` {slot_id} adds a
// registered account (404 for an unknown one, 409 when it is already listed). Each account's
// copies of scanned contact keys (`POST /encryption/contacts` {slot_id, public_key, source,
// metadata}) and its own published key (`POST /encryption/keys` {public_key}) are kept too.
// `GET /encryption/contacts` lists, as {"contacts":[...]}, the keys the account's contacts
// registered for their devices (the latest device of each); `DELETE /encryption/contacts/<user id>`
// takes one off that list for the account, and `DELETE /encryption/keys` forgets every device key
// the account registered. `PATCH /contacts/<slot>` {nickname} renames a listed contact for the
// account alone (its row then carries `nickname` and shows it as `display_name`; an empty one
// clears it) and `DELETE /contacts/<slot>` takes the contact off the account's list, also off the
// every-account list of development.
class FakeRealtimeEndpoint;

// The added account is told over the realtime channel: `contact_request` {from_slot_id, from_name}.
class FakeContactsServer {
public:
  explicit FakeContactsServer(FakeAuthServer& auth) : _auth(auth) {}

  // Installs the endpoints under "/api/v1" on `service`; this object must outlive the routes.
  void install(FakeService& service);
  // The next requests of `method` to `path` (e.g. "/api/v1/contacts") get these answers first.
  void scriptNext(const QString& method, const QString& path, const std::vector<FakeResponse>& answers);

  // Where `contact_request` events go; none by default.
  void setRealtime(FakeRealtimeEndpoint* realtime) { _realtime = realtime; }
  void addContact(const QString& ownerSlot, const QString& contactSlot);
  // Development only (the `tamrix-dev-service` program turns it on): `GET /contacts` also lists
  // every other registered account after the account's own contacts, so that two fresh accounts
  // on one machine find each other. Off by default.
  void setListsEveryAccount(bool on) { _listsEveryAccount = on; }
  std::vector<QString> contactsOf(const QString& ownerSlot) const;
  // Further members of a contact's row (online state, keys, avatar) that a test sets.
  void setRowExtras(const QString& contactSlot, const Json& extras) { _extras[contactSlot.toUpper()] = extras; }
  // The bodies of `POST /encryption/contacts` the account sent, in order.
  std::vector<Json> encryptionContactsOf(const QString& ownerSlot) const;
  // The key the account last published; empty when none.
  QString publishedKeyOf(const QString& ownerSlot) const;

private:
  FakeResponse _list(const RecordedRequest& request);
  FakeResponse _add(const RecordedRequest& request);
  FakeResponse _addEncryptionContact(const RecordedRequest& request);
  FakeResponse _publishKey(const RecordedRequest& request);
  FakeResponse _listEncryptionContacts(const RecordedRequest& request);
  FakeResponse _deleteEncryptionContact(const RecordedRequest& request);
  FakeResponse _deleteOwnKeys(const RecordedRequest& request);
  FakeResponse _rename(const RecordedRequest& request);
  FakeResponse _remove(const RecordedRequest& request);
  Json _row(const QString& owner, const QString& slot);
  std::vector<QString> _listed(const QString& owner) const;

  FakeAuthServer& _auth;
  FakeRealtimeEndpoint* _realtime = nullptr;
  bool _listsEveryAccount = false;
  std::map<QString, std::vector<QString>> _contacts;  // owner slot -> contact slots, in order added
  std::map<QString, Json> _extras;
  std::map<QString, std::vector<Json>> _encryptionContacts;  // owner slot -> bodies
  std::map<QString, QString> _publishedKeys;                 // owner slot -> public key
  std::map<QString, std::set<int64_t>> _removedKeys;         // owner slot -> user ids taken off its list
  std::map<QString, std::map<QString, QString>> _nicknames;  // owner slot -> contact slot -> nickname
  std::map<QString, std::set<QString>> _removed;             // owner slot -> contact slots it deleted
  std::map<QString, std::deque<FakeResponse>> _scripted;     // "METHOD path" -> answers
};

}  // namespace tamrix::testing
