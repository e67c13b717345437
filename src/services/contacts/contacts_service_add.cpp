// Adding a contact by its six-character slot id.
#include "core/errors/app_exception.h"
#include "logging/logger.h"
#include "services/api/api_service.h"
#include "services/contacts/contacts_endpoints.h"
#include "services/contacts/contacts_service.h"
#include "services/storage/local_cache_service.h"
#include "utils/map_readers.h"

#include <QUrl>

namespace tamrix {

namespace {

// Turns a slot id into a stored contact in a fixed chain: load the local book, refuse a malformed
// or known code, look up the profile, post the add, read the row back from the server list, then
// put, save and cache it. Of the three requests only the post can fail the add; the other two just
// supply fields and log their failures. Server failures are sorted by their wording through the
// text helpers. The service may be destroyed during an await, so the guarded pointer is tested
// before members are used again.
bool containsAny(const QString& text, std::initializer_list<const char*> needles) {
  // The needles are compared as given, so each must be written in lower case: the text "Conflict"
  // matches "conflict", but a needle "Conflict" would match nothing.
  const QString lower = text.toLower();
  for (const char* n : needles)
    if (lower.contains(QString::fromUtf8(n))) return true;
  return false;
}

bool isAlreadyAdded(const QString& text) {
  return containsAny(text, {"[409]", "уже добавлен", "already exists", "already added", "conflict"});
}

// Serves two steps: for the profile lookup it merely picks the log wording, for the post it
// decides whether the caller gets the "user not found" message.
bool isNotFound(const QString& text) {
  return containsAny(text, {"[404]", "пользователь не найден", "не найден", "некорректный ответ сервера"});
}

}  // namespace

QCoro::Task<Contact> ContactsService::addContactByCode(QString code, bool treatExistingAsSuccess) {
  QPointer<ContactsService> self(this);
  std::exception_ptr failure;
  std::optional<Contact> added;
  // No `co_await` may stand in a handler: failures are taken out of each step and passed on below.
  try {
    co_await _loadLocalContacts();
    if (!self) throw AppException(QStringLiteral("Контакт не добавлен"));
    // Done before the length and duplicate checks because getContact upper-cases but does not
    // trim: " ab12cd " becomes "AB12CD", which passes the length check and is found if the book
    // holds it.
    code = code.toUpper().trimmed();
    if (code.size() != 6) throw AppException(QStringLiteral("Код должен содержать 6 символов"));
    if (auto existing = getContact(code)) {
      if (treatExistingAsSuccess) co_return *existing;
      throw AppException(QStringLiteral("Контакт уже добавлен"));
    }
    if (!_api) throw AppException(QStringLiteral("Сервер недоступен"));
    // Both are read after the load, since the load itself may rebind the book and raise the epoch.
    // They pin the account that this add belongs to across the requests below.
    const std::optional<QString> userId = _loadedFor;
    const quint64 epoch = _epoch;

    // The profile: optional, the add goes on without it.
    Json profile;
    std::exception_ptr lookupFailure;
    try {
      // One path segment, whatever the code holds.
      auto lookup = _api->get(QStringLiteral("/crypto-users/") + QString::fromLatin1(QUrl::toPercentEncoding(code)));
      const Json reply = co_await lookup;
      // A reply without a user object leaves the profile null, which counts as no profile and is
      // not logged as a failure.
      if (reply.is_object() && reply.contains("user") && reply["user"].is_object()) profile = reply["user"];
    } catch (...) {
      lookupFailure = std::current_exception();
    }
    if (!self) throw AppException(QStringLiteral("Контакт не добавлен"));
    if (lookupFailure) {
      const QString text = exceptionString(lookupFailure, QStringLiteral("unknown"));
      AppLogger::instance().w(
          isNotFound(text)
              ? QStringLiteral(
                    "⚠️ Lookup /crypto-users/%1 не дал профиля, попробуем POST /contacts: %2")
                    .arg(code, text)
              : QStringLiteral(
                    "⚠️ Lookup /crypto-users/%1 временно недоступен, попробуем POST "
                    "/contacts: "
                    "%2")
                    .arg(code, text));
    }

    std::exception_ptr addFailure;
    try {
      auto posting = ContactsEndpoints(*_api).add(code);
      co_await posting;
    } catch (...) {
      addFailure = std::current_exception();
    }
    if (!self) throw AppException(QStringLiteral("Контакт не добавлен"));
    if (addFailure) {
      const QString text = exceptionString(addFailure, QStringLiteral("unknown"));
      // The book has no such contact, as checked above, so a server that already holds it is no
      // error: the add goes on and brings the local book level with the server.
      if (!isAlreadyAdded(text)) {
        if (isNotFound(text)) throw AppException(QStringLiteral("Пользователь не найден"));
        // Passed on with its own type, so a caller can still tell an offline or timeout failure
        // from a refusal.
        std::rethrow_exception(addFailure);
      }
    }

    Json serverRow;
    std::exception_ptr rowFailure;
    try {
      const std::chrono::milliseconds readBack(8000);
      auto listing = ContactsEndpoints(*_api).list(readBack);
      const Json body = co_await listing;
      const auto parsed = contactsServerListFromSyncResponse(body);
      // The classification in parsed.second is not needed here: an ambiguous list simply yields no
      // matching row, and the profile is used instead.
      for (const auto& row : parsed.first) {
        if (!row.is_object()) continue;
        if (mapread::textOr(mapread::firstPresent(row, {"slot_id", "id"})).trimmed().toUpper() == code) {
          serverRow = row;
          break;
        }
      }
    } catch (...) {
      rowFailure = std::current_exception();
    }
    if (!self) throw AppException(QStringLiteral("Контакт не добавлен"));
    if (rowFailure)
      AppLogger::instance().w(
          QStringLiteral("⚠️ Не удалось дочитать контакт %1 из /contacts: %2")
              .arg(code, exceptionString(rowFailure, QStringLiteral("unknown"))));

    // The list row wins over the profile; with neither, an empty object lets the reads below run
    // and the contact rests on its code. The conditional makes a temporary, which the const
    // reference keeps alive to the end of the block.
    const Json& source = serverRow.is_object() ? serverRow : (profile.is_object() ? profile : Json::object());
    Contact contact;
    contact.id = code;
    const QString name = mapread::textOr(mapread::present(source, "display_name")).trimmed();
    // An empty name stays unset, so that sorting and the cached row fall back to the id.
    if (!name.isEmpty()) contact.displayName = name;
    contact.avatarUrl = _resolveAvatarReference(source);
    contact.userId = contactUserIdFrom(mapread::firstPresent(source, {"user_id", "linked_user_id"}));
    contact.serverPublicKey = mapread::textForm(mapread::present(source, "public_key"));
    contact.isOnline = mapread::isTrue(source, "is_online");
    if (const auto seen = mapread::textForm(mapread::present(source, "last_seen_at"))) {
      const QDateTime parsed = QDateTime::fromString(seen->trimmed(), Qt::ISODateWithMs);
      if (parsed.isValid()) contact.lastSeen = parsed.toLocalTime();
    }
    contact.addedAt = _now();

    // Rebound while the server answered: the contact is on the server, the next sync brings it.
    if (epoch == _epoch) {
      // If a sync brought the same id in the meantime, the value is replaced and its place in the
      // insertion order stays.
      _put(contact);
      // A failed write to the secure store is logged inside the save and not thrown, so the add
      // still succeeds with the contact in memory.
      auto saving = _saveLocalContacts(userId);
      co_await saving;
      // Tested again because the save awaits: the cache is asked for at the moment of use and
      // could by now belong to another binding.
      if (self && epoch == _epoch) _cacheContactForUi(contact);
    }
    added = contact;
  } catch (...) {
    failure = std::current_exception();
  }
  if (failure) {
    AppLogger::instance().e(QStringLiteral("❌ Ошибка добавления контакта"),
                            exceptionString(failure, QStringLiteral("unknown")));
    std::rethrow_exception(failure);
  }
  co_return *added;
}

// Runs without awaiting and keeps one row per id: the older row is removed, the new one goes
// first. Standard exceptions are logged, as the book is saved by then.
void ContactsService::_cacheContactForUi(const Contact& contact) {
  LocalCacheService* cache = _cache();
  if (!cache) return;
  try {
    LocalCacheService::MessageList rows = cache->getCachedContacts().value_or(LocalCacheService::MessageList{});
    const QString id = contact.id.toUpper();
    std::erase_if(rows, [&](const Json& row) {
      return mapread::textOr(mapread::firstPresent(row, {"slot_id", "id"})).trimmed().toUpper() == id;
    });
    Json row = Json::object();
    row["slot_id"] = toStd(contact.id);
    row["user_id"] = contact.userId ? Json(*contact.userId) : Json(nullptr);
    // Written under both names because readers differ in which they try first: the fallback
    // recovery starts with linked_user_id, addContactByCode with user_id.
    row["linked_user_id"] = row["user_id"];
    row["display_name"] = toStd(contact.displayName.value_or(contact.id));
    row["avatar_url"] = contact.avatarUrl ? Json(toStd(*contact.avatarUrl)) : Json(nullptr);
    row["is_online"] = contact.isOnline;
    if (contact.lastSeen) row["last_seen_at"] = toStd(contactIsoTime(*contact.lastSeen));
    rows.insert(rows.begin(), row);
    cache->cacheContacts(rows);
  } catch (const std::exception& e) {
    AppLogger::instance().w(QStringLiteral("⚠️ Не удалось обновить contact cache для UI: ") +
                            QString::fromUtf8(e.what()));
  }
}

}  // namespace tamrix
