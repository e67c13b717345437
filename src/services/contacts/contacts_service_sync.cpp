// The server sync of the contact book: `GET /contacts`, merged into the book of the account it was
// started for.
#include "core/clock.h"
#include "core/errors/api_exceptions.h"
#include "core/errors/app_exception.h"
#include "logging/logger.h"
#include "logging/remote_logger_service.h"
#include "platform/preferences.h"
#include "services/api/api_service.h"
#include "services/bots/bot_registry.h"
#include "services/contacts/contacts_endpoints.h"
#include "services/contacts/contacts_service.h"
#include "services/storage/local_cache_service.h"
#include "services/urls/file_url_resolver.h"
#include "utils/avatar_utils.h"
#include "utils/map_readers.h"

namespace tamrix {

namespace {

// Replaces the in-memory book with the server's list while keeping what the list leaves out about
// known contacts. syncWithServer loads the book, applies the throttle and starts or joins the one
// running pass; _syncBody fetches, merges, swaps, saves, fills the UI cache and starts the avatar
// refresh. A contact the list no longer names drops out of the book. The epoch taken at the start
// is compared after the awaits, so a pass that outlives its binding leaves the new book alone. How
// a pass ended is left in _lastSyncOutcome and its two flags.
QString responseShape(const Json& body) {
  switch (body.type()) {
    case Json::value_t::object:
      return QStringLiteral("object");
    case Json::value_t::array:
      return QStringLiteral("array");
    case Json::value_t::string:
      return QStringLiteral("text");
    case Json::value_t::boolean:
      return QStringLiteral("bool");
    case Json::value_t::null:
      return QStringLiteral("none");
    default:
      return QStringLiteral("number");
  }
}

// Sorts a failure by rethrowing it: offline and timeout are worth a second attempt, other network
// kinds and all other exceptions are final. The pointer must not be null, which the caller tests
// first.
bool isRetriedFailure(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const ApiServiceOfflineException&) {
    return true;
  } catch (const ApiNetworkException& e) {
    return e.kind == ApiNetworkException::Kind::timeout;
  } catch (...) {
    return false;
  }
}

}  // namespace

// Looks at the mirror's text without parsing it: an empty book is stored as "[]", and other
// non-empty text counts as rows. This lets a sync know that the account had contacts even when the
// secure copy gave none.
bool ContactsService::_mirrorHoldsRows(const std::optional<QString>& userId) const {
  if (!_prefs) return false;
  const auto text = _prefs->getString(sharedPrefsCacheKeyForUser(userId));
  return text && !text->isEmpty() && *text != QStringLiteral("[]");
}

void ContactsService::_refreshContactAvatars() const {
  if (!_refreshAvatars) return;
  try {
    const QString base = _api ? _api->baseUrl() : QString();
    QStringList urls;
    for (const QString& key : _order) {
      const auto it = _contacts.find(key);
      if (it == _contacts.end() || !it->second.avatarUrl || it->second.avatarUrl->isEmpty()) continue;
      if (auto absolute = AvatarUtils::resolveUrl(it->second.avatarUrl, base); absolute && !absolute->isEmpty())
        urls << *absolute;
    }
    // The callback is not called with an empty list.
    if (!urls.isEmpty()) _refreshAvatars(urls);
  } catch (...) {
    // A refresh of pictures never troubles the sync that started it.
  }
}

// Shared by the add and the sync. A path or URL field wins over a file id, and empty strings are
// passed over: a row with an empty avatar and a file_id gets the download URL. No result means the
// row says nothing of an avatar, and the sync then keeps the old one.
std::optional<QString> ContactsService::_resolveAvatarReference(const Json& row) const {
  const FileUrlResolver resolver(_api ? std::optional<QString>(_api->baseUrl()) : std::nullopt);
  using mapread::present;
  if (auto path =
          mapread::firstNonEmptyString({present(row, "avatar_url"), present(row, "avatarUrl"), present(row, "avatar"),
                                        present(row, "public_url"), present(row, "download_url"), present(row, "url")}))
    return resolver.resolveRelative(*path);
  if (auto fileId = mapread::firstNonEmptyString({present(row, "avatar_file_id"), present(row, "avatarFileId"),
                                                  present(row, "file_id"), present(row, "fileId"),
                                                  present(row, "uploaded_file_id"), present(row, "uploadedFileId")})) {
    const QString url = resolver.buildApiDownloadUrl(fileId);
    if (!url.isEmpty()) return url;
  }
  return std::nullopt;
}

// Needs an API service; syncWithServer returns early without one, before a pass can start.
QCoro::Task<Json> ContactsService::_getContacts(std::chrono::milliseconds timeout) {
  auto task = ContactsEndpoints(*_api).list(timeout);
  Json body = co_await task;
  co_return body;
}

QCoro::Task<void> ContactsService::syncWithServer(bool force) {
  if (!_api) co_return;
  QPointer<ContactsService> self(this);
  // Comes before the throttle because the load may find another account, and rebinding clears both
  // the last start and the running pass.
  co_await _loadLocalContacts();
  if (!self) co_return;
  // With a pass under way the throttle is skipped and the call joins it below, even when forced,
  // so two passes of one binding do not overlap.
  if (!_runningSync.inFlight()) {
    const int64_t now = _clock.monotonicMs();
    // Counted from the start of the last pass, failed or not: after a start at 50000 ms, a call at
    // 69999 returns here and one at 70000 goes on. The monotonic clock keeps wall-clock changes
    // out of it.
    if (!force && _lastSyncStartMs && now - *_lastSyncStartMs < kSyncThrottle.count()) co_return;
    _lastSyncStartMs = now;
  }
  // Read before the request so that the failure rules see the book as it was.
  const bool hadLocal = !_order.empty() || _mirrorHoldsRows(_loadedFor);
  const quint64 epoch = _epoch;
  auto task = _runningSync.run([self, epoch, hadLocal]() { return _syncBody(self, epoch, hadLocal); });
  co_await task;
}

// Static and given a guarded pointer, so that it can finish after the service is gone; members are
// reached through self after a stale test.
QCoro::Task<void> ContactsService::_syncBody(QPointer<ContactsService> self, quint64 epoch, bool hadLocal) {
  auto stale = [&] { return !self || self->_epoch != epoch; };
  std::optional<QString> userId = self->_loadedFor;
  Json body;
  std::exception_ptr failure;
  // No `co_await` may stand in a handler, so each attempt only records its failure.
  try {
    auto first = self->_getContacts(kSyncTimeout);
    body = co_await first;
  } catch (...) {
    failure = std::current_exception();
  }
  if (stale()) co_return;
  if (failure && isRetriedFailure(failure)) {
    // Cleared so that a successful second attempt leaves no failure behind. There is no third
    // attempt, whatever the second one fails with.
    failure = nullptr;
    auto pause = self->_clock.sleep(kSyncRetryDelay);
    co_await pause;
    if (stale()) co_return;
    try {
      auto second = self->_getContacts(kSyncTimeout);
      body = co_await second;
    } catch (...) {
      failure = std::current_exception();
    }
  }
  // An exception thrown while merging is recorded too and ends in the same report as a failed
  // request.
  if (!failure) try {
      if (stale()) co_return;
      // Started for another binding of the book: its result belongs to no one now.
      const auto parsed = contactsServerListFromSyncResponse(body);
      const Json& list = parsed.first;
      // An ambiguous answer must not wipe a book that has contacts. With nothing local there is
      // nothing to lose, so it goes on through the merge.
      if (parsed.second == ContactsServerListSemantics::ambiguousMissingOrInvalidList && hadLocal) {
        self->_lastSyncKeptLocalSnapshot = true;
        self->_lastSyncServerListEmpty = false;
        self->_lastSyncOutcome = QStringLiteral("skipped_ambiguous_payload");
        RemoteLoggerService::instance().i(QStringLiteral("CONTACTS_SYNC skipped_ambiguous_payload"),
                                          Json{{"responseShape", toStd(responseShape(body))}});
        AppLogger::instance().w(QStringLiteral(
            "⚠️ /contacts sync: неоднозначный payload, оставляем локальный "
            "snapshot"));
        co_return;
      }
      const QDateTime now = self->_now();
      std::vector<QString> order;
      std::unordered_map<QString, Contact> next;
      for (const auto& row : list) {
        const std::optional<ContactsServerRow> read = ContactsServerRow::read(row);
        if (!read) continue;
        const QString& key = read->key;
        const auto& userIdOfRow = read->userId;
        // A copy, so that the user id goes to the registry under one name while the UI cache below
        // still gets the row as the server sent it.
        Json botRow = row;
        if (userIdOfRow) botRow["user_id"] = *userIdOfRow;
        BotRegistry::instance().rememberFromMap(botRow);
        const auto& name = read->displayName;
        const auto avatar = self->_resolveAvatarReference(row);
        const auto& serverKey = read->publicKey;
        Contact c;
        // Looked up in the old book, which stays whole until the swap after the loop.
        const auto old = self->_contacts.find(key);
        if (old == self->_contacts.end()) {
          c.id = key;
          c.userId = userIdOfRow;
          c.displayName = name;
          c.serverPublicKey = serverKey;
          c.avatarUrl = avatar;
          c.isOnline = read->isOnline;
          c.addedAt = now;
        } else {
          // Starts from the old contact, so addedAt and fields the row lacks survive; the online
          // state is taken from the row each time.
          c = old->second;
          if (userIdOfRow) c.userId = userIdOfRow;
          if (name) c.displayName = name;
          if (serverKey) c.serverPublicKey = serverKey;
          if (avatar) c.avatarUrl = avatar;
          c.isOnline = read->isOnline;
          if (read->lastSeen) c.lastSeen = read->lastSeen;
        }
        // For rows A, B, A the order is A, B and the last A gives the value. Without this test the
        // id would stand twice in the order and the contact would be listed twice.
        if (!next.contains(key)) order.push_back(key);
        next.insert_or_assign(key, std::move(c));
      }
      // Order and values are swapped with no await between them, since _contactsInOrder reads with
      // at(), which throws on an id that has no contact. The name order goes too, as it may name
      // dropped ids.
      self->_order = std::move(order);
      self->_contacts = std::move(next);
      self->_nameOrder.reset();
      auto saving = self->_saveLocalContacts(userId);
      co_await saving;
      if (stale()) co_return;
      if (self->_cache()) {
        LocalCacheService::MessageList rows;
        for (const auto& row : list)
          if (row.is_object()) rows.push_back(row);
        // The book is already in place, so a failing UI cache does not turn the pass into an
        // error.
        try {
          self->_cache()->cacheContacts(rows);
        } catch (...) {
        }
      }
      self->_lastSyncKeptLocalSnapshot = false;
      self->_lastSyncServerListEmpty = list.empty();
      self->_lastSyncOutcome = QStringLiteral("ok");
      RemoteLoggerService::instance().i(QStringLiteral("CONTACTS_SYNC ok"), Json{{"count", list.size()}});
      self->_refreshContactAvatars();
      co_return;
    } catch (...) {
      failure = std::current_exception();
    }
  if (stale() || !failure) co_return;
  const QString text = exceptionString(failure, QStringLiteral("unknown"));
  AppLogger::instance().w(QStringLiteral("⚠️ Ошибка синхронизации с сервером: ") +
                          text);
  // Uses the state from before the request: either the user still has contacts to look at, or
  // there was nothing local to fall back on.
  if (hadLocal) {
    self->_lastSyncKeptLocalSnapshot = true;
    self->_lastSyncOutcome = QStringLiteral("transport_error");
    RemoteLoggerService::instance().w(QStringLiteral("CONTACTS_SYNC transport_error"), text);
  } else {
    self->_lastSyncOutcome = QStringLiteral("transport_error_empty_local");
  }
}

}  // namespace tamrix
