#pragma once

#include "core/json.h"
#include "core/single_flight.h"
#include "models/contact.h"
#include "services/contacts/contacts_server_list.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <unordered_map>
#include <utility>
#include <vector>

namespace tamrix {

class ApiService;
class Clock;
class ContactChatIndex;
class KeyService;
class LocalCacheService;
class SecureStorageService;
namespace platform {
class Preferences;
}

// The signed-in account's contact book: other accounts it has added, keyed by their slot id. Kept
// in memory in insertion order and stored twice for the account it is scoped to: in the secure
// store ("encrypted_contacts_<SLOT>", the copy read back) and mirrored in the preferences
// ("contacts_cache_<SLOT>", read by notifications and unread counters).
class ContactsService : public QObject {
  Q_OBJECT
public:
  // A book of this many contacts or more is written out on the background pool.
  static constexpr size_t kPoolWrittenContacts = 256;
  struct Deps {
    ApiService* api = nullptr;                      // no server sync when none
    SecureStorageService* secureStorage = nullptr;  // required
    platform::Preferences* preferences = nullptr;   // no mirror when none
    // The account's local store of the moment, asked at each use: it is made after the graph
    // when the box store opens late (none until then). Required.
    std::function<LocalCacheService*()> localCache;
    KeyService* keys = nullptr;  // required
    Clock* clock = nullptr;      // the system clock when none
    // Hands the contacts' absolute avatar URLs to the avatar cache's silent refresh (none: no
    // refresh); the cache lives above this folder, so the graph wires it.
    std::function<void(const QStringList& urls)> refreshAvatars{};
  };

  // Throws `std::invalid_argument` naming a required collaborator that is missing.
  explicit ContactsService(Deps deps, QObject* parent = nullptr);
  ~ContactsService() override;

  // "contacts_cache_" and the trimmed, upper-cased id; "contacts_cache" without one.
  static QString sharedPrefsCacheKeyForUser(const std::optional<QString>& userId);
  static QString secureStorageKeyForUser(const std::optional<QString>& userId);

  // The local copy only, sorted by name (the id where there is none).
  QCoro::Task<std::vector<Contact>> loadLocalContacts();
  // Adds the account with slot id `code` (upper-cased, trimmed, six characters) on the server and
  // to the book. Throws `AppException`: "Код должен содержать 6 символов", "Контакт уже добавлен"
  // (unless `treatExistingAsSuccess`), "Пользователь не найден"; other server failures as they are.
  QCoro::Task<Contact> addContactByCode(QString code, bool treatExistingAsSuccess = false);
  // The in-memory contact under the upper-cased slot id (not trimmed).
  std::optional<Contact> getContact(const QString& slotId) const;

  // One server sync: joins a running one, else (unless `force`) does nothing within 20 s of the
  // start of the last one. Never fails its caller.
  QCoro::Task<void> syncWithServer(bool force = false);

  static constexpr std::chrono::milliseconds kSyncThrottle{20'000};
  static constexpr std::chrono::milliseconds kSyncTimeout{12'000};
  static constexpr std::chrono::milliseconds kSyncRetryDelay{600};

  // The book as rows for contact lists: online first, then by the latest direct chat, then by
  // name; the local store's cached server rows when the book is empty. With
  // `refreshInBackground` a (throttled) sync starts without being waited for.
  QCoro::Task<std::vector<Json>> loadContactsForUi(bool refreshInBackground = true);
  // The list order of `loadContactsForUi` over `chats` (the cached chat list), for `ownSlotId`.
  static std::vector<Json> sortContactsForUi(const std::vector<Json>& rows, const std::optional<QString>& ownSlotId,
                                             const std::vector<Json>& chats);
  // The same over the chat list already read into its index.
  static std::vector<Json> sortContactsForUiOverIndex(const std::vector<Json>& rows,
                                                      const std::optional<QString>& ownSlotId,
                                                      const ContactChatIndex& chats);
  static Json uiRowOf(const Contact& contact);

  // Binds the book to an account; none forgets the book in memory and leaves every stored book
  // as it is (sign-out must not cost another sign-in its contacts).
  QCoro::Task<void> applyAuthUserScope(std::optional<QString> userId);
  // Forgets the book and deletes the stored books of every account on this installation.
  QCoro::Task<void> clearAll();

  bool lastSyncKeptLocalSnapshot() const { return _lastSyncKeptLocalSnapshot; }
  std::optional<QString> lastSyncOutcome() const { return _lastSyncOutcome; }
  bool lastSyncServerListEmpty() const { return _lastSyncServerListEmpty; }

  // Name order of the book's lists: by display name, else id, UTF-16 code units.
  static void sortByName(std::vector<Contact>& contacts);

protected:
  QCoro::Task<std::optional<QString>> _effectiveUserId();
  QCoro::Task<void> _loadLocalContacts();
  // The stored book of `userId` read into the book (throws on a damaged one); shared by the
  // loads that come while it runs (`_bookLoad`).
  QCoro::Task<void> _readLocalBook(std::optional<QString> userId);
  QCoro::Task<void> _recoverFromLocalCacheFallback(std::optional<QString> userId);
  QCoro::Task<void> _saveLocalContacts(std::optional<QString> userId);
  static QCoro::Task<void> _syncBody(QPointer<ContactsService> self, quint64 epoch, bool hadLocal);
  QCoro::Task<Json> _getContacts(std::chrono::milliseconds timeout);
  bool _mirrorHoldsRows(const std::optional<QString>& userId) const;
  std::optional<QString> _resolveAvatarReference(const Json& row) const;
  // Every contact's avatar made absolute and handed to `Deps::refreshAvatars`, not awaited.
  void _refreshContactAvatars() const;
  void _forgetLoaded();
  void _cacheContactForUi(const Contact& contact);
  void _onRebound();
  QDateTime _now() const;
  std::vector<Contact> _contactsInOrder() const;
  void _put(Contact contact);
  // The index of the local store's chat list, read again only after the store said that list
  // changed (or when the store of the moment is another one).
  QCoro::Task<std::shared_ptr<const ContactChatIndex>> _chatIndex();
  static QCoro::Task<std::shared_ptr<const ContactChatIndex>> _readChatIndex(QPointer<ContactsService> self,
                                                                             QPointer<LocalCacheService> cache);

  ApiService* _api;
  SecureStorageService& _secure;
  platform::Preferences* _prefs;
  LocalCacheService* _cache() const { return _localCache(); }
  std::function<LocalCacheService*()> _localCache;
  KeyService& _keys;
  Clock& _clock;
  std::function<void(const QStringList& urls)> _refreshAvatars;

  // Insertion order of the book: `_order` holds the ids, `_contacts` the values.
  std::vector<QString> _order;
  std::unordered_map<QString, Contact> _contacts;
  // The ids by name (`sortByName`), until the book changes.
  std::optional<std::vector<QString>> _nameOrder;
  bool _loaded = false;
  std::optional<QString> _loadedFor;
  SingleFlight<void> _bookLoad;
  // The key store's item of the book and a digest of the text it holds, as last read or written:
  // a sync that brings the same book does not write its megabyte again.
  std::optional<std::pair<QString, QByteArray>> _storedBook;
  // Saves begun: a save whose book was written out on a worker while a later one began gives way.
  quint64 _bookSaves = 0;
  bool _scopeBound = false;
  std::optional<QString> _scopeUserId;
  // Bumped whenever the book is rebound, so late work of an earlier binding is recognised.
  quint64 _epoch = 0;
  std::optional<int64_t> _lastSyncStartMs;
  SingleFlight<void> _runningSync;
  bool _lastSyncKeptLocalSnapshot = false;
  std::optional<QString> _lastSyncOutcome;
  bool _lastSyncServerListEmpty = false;

  std::shared_ptr<const ContactChatIndex> _chatIndexValue;
  QPointer<LocalCacheService> _chatIndexSource;
  QMetaObject::Connection _chatIndexWatch;
  bool _chatIndexStale = true;
  SingleFlight<std::shared_ptr<const ContactChatIndex>> _chatIndexRead;
};

}  // namespace tamrix
