#include "services/contacts/contacts_service.h"

#include "core/background_pool.h"
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/logger.h"
#include "platform/preferences.h"
#include "services/contacts/contact_book_reader.h"
#include "services/keys/key_service.h"
#include "services/storage/local_cache_service.h"
#include "services/storage/secure_storage_service.h"
#include "utils/map_readers.h"

#include <QCoroFuture>
#include <QCryptographicHash>
#include <QFuture>
#include <QPointer>
#include <QtConcurrent>

#include <algorithm>
#include <stdexcept>
#include <string>

namespace tamrix {

namespace {

// The stored book as decoded on a worker: the contacts read before any failure, their order by
// name, the failure, and the digest of the text.
struct DecodedBook {
  ContactBookReader::Book book;
  QByteArray digest;
};

QByteArray bookDigest(const QByteArray& text) { return QCryptographicHash::hash(text, QCryptographicHash::Sha256); }

// The text of a book to store and its digest.
struct WrittenBook {
  QByteArray bytes;
  QByteArray digest;
};

std::shared_ptr<WrittenBook> writtenBook(const Json& list) {
  auto book = std::make_shared<WrittenBook>();
  book->bytes = dumpJson(list);
  book->digest = bookDigest(book->bytes);
  return book;
}

std::shared_ptr<DecodedBook> decodeBook(const QString& stored, const QDateTime& now) {
  auto decoded = std::make_shared<DecodedBook>();
  const std::string text = stored.toStdString();
  decoded->digest =
      QCryptographicHash::hash(QByteArrayView(text.data(), qsizetype(text.size())), QCryptographicHash::Sha256);
  decoded->book = ContactBookReader::read(text, now);
  return decoded;
}

const QString kSecurePrefix = QStringLiteral("encrypted_contacts");
const QString kPrefsPrefix = QStringLiteral("contacts_cache");

std::optional<QString> normalizedId(const std::optional<QString>& id) {
  if (!id) return std::nullopt;
  const QString text = id->trimmed().toUpper();
  if (text.isEmpty()) return std::nullopt;
  return text;
}

QString keyFor(const QString& prefix, const std::optional<QString>& userId) {
  const auto id = normalizedId(userId);
  return id ? prefix + QLatin1Char('_') + *id : prefix;
}

template <typename T>
T& required(T* collaborator, const char* name) {
  if (!collaborator) throw std::invalid_argument(std::string("ContactsService needs its ") + name);
  return *collaborator;
}

template <typename F>
F required(F source, const char* name) {
  if (!source) throw std::invalid_argument(std::string("ContactsService needs its ") + name);
  return source;
}

}  // namespace

ContactsService::ContactsService(Deps deps, QObject* parent)
    : QObject(parent),
      _api(deps.api),
      _secure(required(deps.secureStorage, "secureStorage")),
      _prefs(deps.preferences),
      _localCache(required(std::move(deps.localCache), "localCache")),
      _keys(required(deps.keys, "keys")),
      _clock(deps.clock ? *deps.clock : Clock::system()),
      _refreshAvatars(std::move(deps.refreshAvatars)) {}

ContactsService::~ContactsService() = default;

QString ContactsService::sharedPrefsCacheKeyForUser(const std::optional<QString>& userId) {
  return keyFor(kPrefsPrefix, userId);
}

QString ContactsService::secureStorageKeyForUser(const std::optional<QString>& userId) {
  return keyFor(kSecurePrefix, userId);
}

QDateTime ContactsService::_now() const { return _clock.nowUtc().toLocalTime(); }

void ContactsService::sortByName(std::vector<Contact>& contacts) {
  // QString's operator< compares UTF-16 code units, so upper case sorts before lower case.
  std::stable_sort(contacts.begin(), contacts.end(), [](const Contact& a, const Contact& b) {
    return a.displayName.value_or(a.id) < b.displayName.value_or(b.id);
  });
}

std::vector<Contact> ContactsService::_contactsInOrder() const {
  std::vector<Contact> out;
  out.reserve(_order.size());
  for (const auto& id : _order) out.push_back(_contacts.at(id));
  return out;
}

void ContactsService::_put(Contact contact) {
  _nameOrder.reset();
  const QString key = contact.id;
  if (!_contacts.contains(key)) _order.push_back(key);
  _contacts.insert_or_assign(key, std::move(contact));
}

void ContactsService::_onRebound() {
  // A sync already under way belongs to the earlier binding: its callers still get its end, but
  // it no longer throttles or joins the syncs of this one, and its result is dropped (epoch).
  _lastSyncStartMs.reset();
  _runningSync.reset();
}

void ContactsService::_forgetLoaded() {
  _order.clear();
  _contacts.clear();
  _nameOrder.reset();
  _loaded = false;
  _storedBook.reset();
  // A read of the earlier binding's book still ends for its callers; later loads read anew.
  _bookLoad.reset();
  ++_epoch;
}

std::optional<Contact> ContactsService::getContact(const QString& slotId) const {
  const auto it = _contacts.find(slotId.toUpper());
  if (it == _contacts.end()) return std::nullopt;
  return it->second;
}

QCoro::Task<std::optional<QString>> ContactsService::_effectiveUserId() {
  // Results are named and declared outside conditions: GCC 12 mishandles both in coroutines.
  std::optional<QString> result;
  if (_scopeBound) {
    result = _scopeUserId;
    co_return result;
  }
  if (_cache()) result = normalizedId(_cache()->activeUserId());
  if (result) co_return result;
  try {
    auto task = _keys.getUserId();
    const std::optional<QString> stored = co_await task;
    result = normalizedId(stored);
  } catch (...) {
    result.reset();
  }
  co_return result;
}

QCoro::Task<std::vector<Contact>> ContactsService::loadLocalContacts() {
  co_await _loadLocalContacts();
  std::vector<Contact> contacts;
  if (_nameOrder) {
    contacts.reserve(_nameOrder->size());
    for (const QString& id : *_nameOrder) contacts.push_back(_contacts.at(id));
  } else {
    contacts = _contactsInOrder();
    sortByName(contacts);
    // Kept until the book changes: the chat list reads the book so after every refresh.
    std::vector<QString> order;
    order.reserve(contacts.size());
    for (const Contact& contact : contacts) order.push_back(contact.id);
    _nameOrder = std::move(order);
  }
  co_return contacts;
}

QCoro::Task<void> ContactsService::_loadLocalContacts() {
  QPointer<ContactsService> self(this);
  try {
    auto idTask = _effectiveUserId();
    const std::optional<QString> userId = co_await idTask;
    if (!self) co_return;
    if (userId != _loadedFor) {
      _forgetLoaded();
      _loadedFor = userId;
      _onRebound();
    }
    if (_loaded) co_return;
    // Callers that come while the book is being read wait for that read: the start begins it, and
    // the chat list, the first to need names, joins it rather than reading the book a second time.
    auto start = [this, userId] { return _readLocalBook(userId); };
    auto loading = _bookLoad.run(start);
    co_await loading;
  } catch (...) {
    AppLogger::instance().w(
        QStringLiteral("⚠️ Ошибка загрузки локальных контактов: ") +
        exceptionMessage(std::current_exception(), QStringLiteral("unknown")));
  }
}

QCoro::Task<void> ContactsService::_readLocalBook(std::optional<QString> userId) {
  QPointer<ContactsService> self(this);
  const quint64 epoch = _epoch;
  if (_scopeBound && !userId) {
    co_await _recoverFromLocalCacheFallback(userId);
    if (self && epoch == _epoch) _loaded = true;
    co_return;
  }
  auto readTask = _secure.read(secureStorageKeyForUser(userId));
  const std::optional<QString> stored = co_await readTask;
  if (!self || epoch != _epoch) co_return;
  if (!stored) {
    co_await _recoverFromLocalCacheFallback(userId);
    if (self && epoch == _epoch) _loaded = true;
    co_return;
  }
  // A book of thousands of contacts is decoded on a worker, so the main loop goes on meanwhile,
  // and so is its order by name. The future is made before the await, and a failure comes back
  // by value.
  QFuture<std::shared_ptr<DecodedBook>> decoding =
      QtConcurrent::run(&backgroundPool(), [text = *stored, now = _now()] { return decodeBook(text, now); });
  const std::shared_ptr<DecodedBook> decoded = co_await decoding;
  // Another load of the same binding may have ended meanwhile, and what came after it (a sync)
  // is newer than this stored book.
  if (!self || epoch != _epoch || _loaded) co_return;
  ContactBookReader::Book& book = decoded->book;
  const bool fresh = _order.empty();
  for (Contact& contact : book.contacts) _put(std::move(contact));
  if (fresh) {
    std::vector<QString> order;
    order.reserve(book.byName.size());
    for (const size_t at : book.byName) order.push_back(_order[at]);
    _nameOrder = std::move(order);
  }
  if (book.error) throw ContactFormatError(*book.error);
  _storedBook.emplace(secureStorageKeyForUser(userId), decoded->digest);
  co_await _recoverFromLocalCacheFallback(userId);
  if (self && epoch == _epoch) _loaded = true;
}

QCoro::Task<void> ContactsService::_recoverFromLocalCacheFallback(std::optional<QString> userId) {
  if (!_order.empty() || !_cache()) co_return;
  QPointer<ContactsService> self(this);
  const quint64 epoch = _epoch;
  auto rowsTask = _cache()->getKnownContactsFallbackAsync(userId);
  const LocalCacheService::MessageList rows = co_await rowsTask;
  if (!self || epoch != _epoch || !_order.empty()) co_return;
  const QDateTime now = _now();
  int restored = 0;
  for (const auto& row : rows) {
    const auto slot = normalizedId(mapread::textForm(mapread::firstPresent(row, {"slot_id", "id"})));
    if (!slot) continue;
    Contact c;
    c.id = *slot;
    c.userId = contactUserIdFrom(mapread::firstPresent(row, {"linked_user_id", "user_id"}));
    c.displayName = mapread::firstNonEmptyString({mapread::present(row, "display_name"), mapread::present(row, "name")})
                        .value_or(*slot);
    c.avatarUrl = mapread::firstNonEmptyString(
        {mapread::present(row, "avatar_url"), mapread::present(row, "avatarUrl"), mapread::present(row, "avatar")});
    c.isOnline = mapread::isTrue(row, "is_online");
    c.addedAt = now;
    _put(std::move(c));
    ++restored;
  }
  if (restored > 0 && !_lastSyncOutcome) _lastSyncOutcome = QStringLiteral("recovered_from_local_cache_fallback");
}

QCoro::Task<void> ContactsService::_saveLocalContacts(std::optional<QString> userId) {
  QPointer<ContactsService> self(this);
  const quint64 epoch = _epoch;
  const quint64 save = ++_bookSaves;
  Json list = Json::array();
  for (const auto& id : _order) list.push_back(_contacts.at(id).toJson());
  std::shared_ptr<WrittenBook> written;
  if (list.size() < kPoolWrittenContacts) {
    written = writtenBook(list);
  } else {
    // A book of thousands is a megabyte of text: it is written out and digested on a worker. The
    // future is made before the await, as this compiler's coroutines need.
    QFuture<std::shared_ptr<WrittenBook>> writing =
        QtConcurrent::run(&backgroundPool(), [list = std::move(list)] { return writtenBook(list); });
    written = co_await writing;
    // A later save holds a newer book: it writes, this one does not.
    if (!self || save != _bookSaves) co_return;
  }
  const QString item = secureStorageKeyForUser(userId);
  const QString mirror = sharedPrefsCacheKeyForUser(userId);
  if (_storedBook && _storedBook->first == item && _storedBook->second == written->digest &&
      (!_prefs || _prefs->containsKey(mirror)))
    co_return;
  const QString text = QString::fromUtf8(written->bytes);
  _storedBook.reset();
  try {
    auto writing = _secure.write(item, text);
    co_await writing;
  } catch (...) {
    AppLogger::instance().e(QStringLiteral("❌ Ошибка сохранения контактов"),
                            exceptionMessage(std::current_exception(), QStringLiteral("unknown")));
    co_return;
  }
  if (!self) co_return;
  if (epoch == _epoch) _storedBook.emplace(item, written->digest);
  if (_prefs) _prefs->setString(mirror, text);
}

QCoro::Task<void> ContactsService::applyAuthUserScope(std::optional<QString> userId) {
  const auto next = normalizedId(userId);
  _scopeBound = true;
  const auto previous = _scopeUserId;
  _scopeUserId = next;
  if (next && next == previous) {
    co_await _loadLocalContacts();
    co_return;
  }
  _forgetLoaded();
  _loadedFor.reset();
  _onRebound();
  _lastSyncKeptLocalSnapshot = false;
  _lastSyncServerListEmpty = false;
  _lastSyncOutcome.reset();
  if (next) co_await _loadLocalContacts();
}

QCoro::Task<void> ContactsService::clearAll() {
  QPointer<ContactsService> self(this);
  _forgetLoaded();
  _loadedFor.reset();
  _onRebound();
  _lastSyncKeptLocalSnapshot = false;
  _lastSyncOutcome.reset();
  _lastSyncServerListEmpty = false;
  co_await _secure.remove(kSecurePrefix);
  try {
    auto allTask = _secure.readAll();
    const QMap<QString, QString> all = co_await allTask;
    for (auto it = all.begin(); it != all.end(); ++it) {
      if (it.key().startsWith(kSecurePrefix + QLatin1Char('_'))) co_await _secure.remove(it.key());
    }
  } catch (...) {
  }
  if (!self || !_prefs) co_return;
  _prefs->remove(kPrefsPrefix);
  for (const auto& key : _prefs->keys()) {
    if (key.startsWith(kPrefsPrefix + QLatin1Char('_'))) _prefs->remove(key);
  }
}

}  // namespace tamrix
