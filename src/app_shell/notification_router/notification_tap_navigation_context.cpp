// What a tap needs around its navigation: the account it was meant for (switching to it), the
// title and type the chat route is opened with, the queue of targets that could not be served yet,
// and the navigation telemetry lines.

#include "app_shell/notification_router/call_screen_navigator.h"
#include "app_shell/notification_router/notification_tap_navigation.h"
#include "core/errors/app_exception.h"
#include "logging/logger.h"
#include "platform/preferences.h"
#include "services/account/account_profiles_service.h"
#include "services/api/api_service.h"
#include "services/chat/chat_name_helper.h"
#include "services/contacts/contacts_service.h"
#include "services/storage/local_cache_service.h"
#include "utils/map_readers.h"

namespace tamrix {
namespace {

// Unlike `positiveInt`, this keeps zero and negative numbers, so a caller that needs a positive id
// must test for it, as `_resolveNotificationTargetSlotId` does. Text and number forms compare
// equal after it: "42" and 42 both give 42.
std::optional<int64_t> intOf(const Json& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  bool ok = false;
  const qlonglong parsed = mapread::trimmedText(value).toLongLong(&ok);
  return ok ? std::optional<int64_t>(parsed) : std::nullopt;
}

QString navigationErrorText(const std::exception& error) {
  // The pointer form of dynamic_cast gives null for other exception types instead of throwing, so
  // those fall through to `what()`.
  if (const auto* app = dynamic_cast<const AppException*>(&error)) return app->message();
  return QString::fromUtf8(error.what());
}

// A JSON object with every key as text; anything else is none.
std::optional<Json> objectOf(const Json& value) {
  if (!value.is_object()) return std::nullopt;
  return value;
}

}  // namespace

// Writes one log line per step. Empty texts and a missing chat id are left out, so `phase` is the
// one key that is always there; callers pass an empty QString to skip an argument. A tap queued
// early may read {"phase":"queued","source":"notification","note":"context_null"}, with the keys
// in whatever order they are dumped.
void NotificationTapNavigation::_logNavigationTelemetry(const QString& phase, const Json& payload,
                                                        const QString& source, std::optional<int64_t> chatId,
                                                        const QString& mode, const QString& note,
                                                        const QString& route) {
  Json record = Json::object();
  record["phase"] = toStd(phase);
  if (!source.isEmpty()) record["source"] = toStd(source);
  const QString eventId = mapread::trimmedText(mapread::valueOr(payload, "event_id"));
  if (!eventId.isEmpty()) record["eventId"] = toStd(eventId);
  if (!mode.isEmpty()) record["mode"] = toStd(mode);
  if (!route.isEmpty()) record["route"] = toStd(route);
  if (!note.isEmpty()) record["note"] = toStd(note);
  if (chatId) record["chatId"] = *chatId;
  AppLogger::instance().d(QStringLiteral("🧭 NAV-TELEMETRY ") + QString::fromUtf8(dumpJson(record)));
}

// ---- the account the tap was meant for ----

QCoro::Task<std::optional<QString>> NotificationTapNavigation::_resolveNotificationTargetSlotId(Json payload) {
  const QString slot = mapread::trimmedText(mapread::valueOr(payload, "recipient_slot_id")).toUpper();
  if (!slot.isEmpty()) co_return slot;
  const std::optional<int64_t> userId = intOf(mapread::valueOr(payload, "recipient_user_id"));
  if (!userId || *userId <= 0 || !_accountProfiles) co_return std::nullopt;
  auto linking = _accountProfiles->resolveActiveSlotByLinkedUserId(*userId);
  const std::optional<QString> linked = co_await linking;
  const QString resolved = linked.value_or(QString()).trimmed().toUpper();
  if (resolved.isEmpty()) co_return std::nullopt;
  co_return resolved;
}

// True means the navigation may go on in the account now signed in: either the payload resolved to
// no slot, or that slot is the active one, perhaps after a switch. False tells the caller to queue
// the payload.
QCoro::Task<bool> NotificationTapNavigation::_ensureNotificationAccountContext(QPointer<NotificationTapNavigation> self,
                                                                               Json payload) {
  if (!self) co_return false;
  auto resolving = self->_resolveNotificationTargetSlotId(payload);
  const std::optional<QString> target = co_await resolving;
  if (!self) co_return false;
  if (!target) co_return true;
  // Reads the session afresh at each call, because the slot is needed both before and after the
  // switch. It is trimmed and upper-cased like the target, so "ab12" and "AB12" count as the same
  // account.
  const auto currentSlot = [&self]() -> QString {
    if (!self || !self->_session.signedInSlotId) return QString();
    return self->_session.signedInSlotId().value_or(QString()).trimmed().toUpper();
  };
  const QString current = currentSlot();
  if (current == *target) co_return true;
  const QString source = QStringLiteral("notification_nav");
  // One switch runs at a time. A second tap for another account is refused here and queued by the
  // caller instead of starting a switch on top of the first.
  if (self->_isNotificationAccountSwitching) {
    AppLogger::instance().w(
        QStringLiteral("⏳ Notification nav account switch already in progress (source=%1, target_slot=%2)")
            .arg(source, *target));
    co_return false;
  }
  // Set before the first suspension of the switch, so that a tap handled while it is pending
  // already sees the flag.
  self->_isNotificationAccountSwitching = true;
  AppLogger::instance().d(QStringLiteral("🔄 Notification account switch: %1 -> %2 (source=%3)")
                              .arg(current.isEmpty() ? QStringLiteral("none") : current, *target, source));
  bool settled = false;
  try {
    // An unwired hook is turned into an exception so that it takes the same way out as a failed
    // switch: logged, not settled, and the flag lowered below.
    if (!self->_session.switchToAccount) throw AppException(QStringLiteral("no account switching"));
    auto switching = self->_session.switchToAccount(*target);
    const bool switched = co_await switching;
    if (!self) co_return false;
    if (!switched) {
      AppLogger::instance().w(
          QStringLiteral("❌ Notification account switch failed (source=%1, target_slot=%2)").arg(source, *target));
    } else {
      const QString after = currentSlot();
      // A reported success is not enough: the slot is read again and must match. With target
      // "AB12" and "CD34" active afterwards, the result is false and the chat is not opened in the
      // wrong account.
      settled = after == *target;
      if (!settled)
        AppLogger::instance().w(
            QStringLiteral("❌ Notification account mismatch after switch (source=%1, expected=%2, actual=%3)")
                .arg(source, *target, after.isEmpty() ? QStringLiteral("none") : after));
    }
  } catch (const std::exception& error) {
    AppLogger::instance().w(
        QStringLiteral("❌ Notification account switch error (source=%1): %2").arg(source, navigationErrorText(error)));
    settled = false;
  }
  // Reached after success, refusal and a caught exception alike. If the flag stayed up, later taps
  // for another account would be queued without a switch being tried. The object may have gone
  // while the switch was failing, hence the test.
  if (self) self->_isNotificationAccountSwitching = false;
  co_return settled;
}

// ---- the chat route's extra ----

QCoro::Task<std::optional<QHash<QString, QString>>> NotificationTapNavigation::_loadNotificationContactsMap() {
  // The registry's one contact book, read as it stands locally: a tap never syncs contacts.
  QPointer<ContactsService> contacts = _contacts;
  // `_apiService` is read through the router's own pointer at this moment; while no client is set,
  // the contact book is not read and the title has to do without it.
  if (!contacts || !_apiService) co_return std::nullopt;
  try {
    auto loading = contacts->loadLocalContacts();
    const std::vector<Contact> local = co_await loading;
    // An empty book is reported as none, so `getChatTitle` is given a null pointer and not an
    // empty map.
    if (local.empty()) co_return std::nullopt;
    co_return ChatNameHelper::buildContactsMap(local);
  } catch (const std::exception&) {
    co_return std::nullopt;
  }
}

// Each source is optional and a failed read only makes the result poorer: type and members are
// present when known, while a completed build always has a title. With nothing cached, the extra
// is just the title "Пользователь". If the object is destroyed midway a partial extra is returned,
// which the caller drops after its own `self` test.
QCoro::Task<Json> NotificationTapNavigation::_buildChatRouteExtra(int64_t chatId, std::optional<QString> slotId,
                                                                  std::optional<QString> userId) {
  QPointer<NotificationTapNavigation> self(this);
  Json extra = Json::object();
  std::optional<Json> cached;
  if (_localCache) {
    try {
      auto reading = _localCache->getCachedChatsAsync();
      const std::optional<LocalCacheService::MessageList> chats = co_await reading;
      if (!self) co_return extra;
      if (chats) {
        for (const Json& chat : *chats) {
          // Cached ids may be numbers or text, so they go through `intOf`; an id that cannot be
          // read gives none, which never equals `chatId`.
          if (intOf(mapread::valueOr(chat, "id")) == chatId) {
            cached = chat;
            break;
          }
        }
      }
    } catch (const std::exception&) {
      // A failed read counts as a chat that is not cached, and the steps below go on without it.
      cached.reset();
    }
  }
  Json members = Json::array();
  if (cached) {
    const QString title = mapread::trimmedText(mapread::valueOr(*cached, "title"));
    if (!title.isEmpty()) extra["title"] = toStd(title);
    const QString type = mapread::trimmedText(mapread::valueOr(*cached, "type"));
    if (!type.isEmpty()) extra["type"] = toStd(type);
    const Json cachedMembers = mapread::valueOr(*cached, "members");
    if (cachedMembers.is_array())
      for (const Json& member : cachedMembers)
        if (member.is_object()) members.push_back(member);
    if (!members.empty()) extra["members"] = members;
  }
  // The separate member store is asked only when the cached chat was missing or had no usable
  // members, so members from the chat list take precedence.
  if (members.empty() && _localCache) {
    try {
      if (const auto stored = _localCache->getCachedChatMembers(chatId))
        for (const Json& member : *stored)
          if (member.is_object()) members.push_back(member);
      if (!members.empty()) extra["members"] = members;
    } catch (const std::exception&) {
    }
  }

  // The canonical title: named from the members and the contact book for a chat of known type,
  // else the cached title, else the kind's generic name.
  QString title;
  const QString cachedType = cached ? mapread::trimmedText(mapread::valueOr(*cached, "type")) : QString();
  if (!cachedType.isEmpty()) {
    auto loading = _loadNotificationContactsMap();
    const std::optional<QHash<QString, QString>> contacts = co_await loading;
    if (!self) co_return extra;
    // A small chat object is put together for naming, because `members` may have come from the
    // separate store and not from the cached chat itself.
    Json chat = Json::object();
    chat["type"] = toStd(cachedType);
    chat["title"] = mapread::valueOr(*cached, "title");
    chat["members"] = members;
    const QString named = ChatNameHelper::getChatTitle(chat, userId, slotId, contacts ? &*contacts : nullptr).trimmed();
    // The two generic names count as no name, which gives the cached title its turn: a result of
    // "Личный чат" with "Работа" cached ends as "Работа".
    if (!named.isEmpty() && named != QStringLiteral("Личный чат") && named != QStringLiteral("Групповой чат"))
      title = named;
  }
  if (title.isEmpty() && cached) title = mapread::trimmedText(mapread::valueOr(*cached, "title"));
  if (title.isEmpty())
    title = cachedType == QLatin1String("group") ? QStringLiteral("Групповой чат") : QStringLiteral("Пользователь");
  // Replaces the cached title that may have been set near the top; by now `title` cannot be empty.
  extra["title"] = toStd(title);
  co_return extra;
}

// ---- the queue ----

QCoro::Task<void> NotificationTapNavigation::queueNavigationPayload(Json payload, QString reason) {
  try {
    Json stored =
        _navigator.intents().normalizePayload ? _navigator.intents().normalizePayload(payload, reason) : payload;
    if (!stored.is_object()) stored = Json::object();
    // The recipient is copied over whatever the normaliser returned, since the account to switch
    // to is worked out again from these keys when the target is taken up. Blank values are
    // skipped, so they cannot overwrite a recipient already there.
    for (const char* key : {"recipient_slot_id", "recipient_user_id"}) {
      const Json value = mapread::valueOr(payload, key);
      if (!mapread::trimmedText(value).isEmpty()) stored[key] = value;
    }
    // On replay, `_handleNavigationFromNotification` looks at `_source` first, so its log label
    // becomes the reason for queueing, such as "auth_not_ready".
    if (!reason.isEmpty()) stored["_source"] = toStd(reason);
    QString source = mapread::trimmedText(mapread::valueOr(stored, "source"));
    if (source.isEmpty()) source = reason;
    const Json target = mapread::valueOr(stored, "target");
    _logNavigationTelemetry(QStringLiteral("queue_store"), stored, source, intOf(mapread::valueOr(target, "chatId")),
                            QString(), QString(), mapread::trimmedText(mapread::valueOr(target, "route")));
    // Stamped anew at each queueing, so a target that is taken up and has to be queued again gets
    // a fresh 10 minutes.
    stored["_queued_at"] = toStd(_clock.nowUtc().toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
    // The memory copy is set before the preferences are written; if that write fails, the target
    // can still be taken up while this object lives.
    _pendingNavigationPayload = stored;
    if (_prefs && !_prefs->setString(QString::fromLatin1(kPendingNavigationPref), QString::fromUtf8(dumpJson(stored))))
      throw AppException(QStringLiteral("the preference was not written"));
    AppLogger::instance().d(QStringLiteral("🕒 Navigation queued from notification (source=%1)").arg(reason));
  } catch (const std::exception& error) {
    AppLogger::instance().w(QStringLiteral("⚠️ Failed to queue navigation: ") + navigationErrorText(error));
  }
  co_return;
}

std::optional<Json> NotificationTapNavigation::_loadPendingNavigation() {
  // The memory copy wins; the preferences matter when this object holds none, as after a restart.
  if (_pendingNavigationPayload) return _pendingNavigationPayload;
  if (!_prefs) return std::nullopt;
  const std::optional<QString> text = _prefs->getString(QString::fromLatin1(kPendingNavigationPref));
  if (!text || text->isEmpty()) return std::nullopt;
  const std::optional<Json> decoded = parseJson(text->toUtf8());
  if (!decoded) return std::nullopt;
  // Stored JSON that is not an object leaves the memory copy empty, and the caller sees nothing
  // pending.
  _pendingNavigationPayload = objectOf(*decoded);
  return _pendingNavigationPayload;
}

// Both copies have to go together: a target left in the preferences would be loaded again by the
// next `_loadPendingNavigation`, and one left in memory would be returned at once.
QCoro::Task<void> NotificationTapNavigation::clearPendingNavigation() {
  _pendingNavigationPayload.reset();
  if (_prefs) _prefs->remove(QString::fromLatin1(kPendingNavigationPref));
  co_return;
}

QCoro::Task<void> NotificationTapNavigation::tryHandlePendingNavigation() {
  // A second call while a target is still being handled, for instance during an account switch,
  // returns at once and leaves the queue alone.
  if (_isConsumingPendingNavigation) co_return;
  // This is a copy, so it stays usable after the queue is cleared below.
  const std::optional<Json> pending = _loadPendingNavigation();
  if (!pending) co_return;
  QPointer<NotificationTapNavigation> self(this);
  QString source = mapread::trimmedText(mapread::valueOr(*pending, "source"));
  if (source.isEmpty()) source = mapread::trimmedText(mapread::valueOr(*pending, "_source"));
  if (source.isEmpty()) source = QStringLiteral("notification");
  const Json target = mapread::valueOr(*pending, "target");
  _logNavigationTelemetry(QStringLiteral("queue_consume_start"), *pending, source,
                          intOf(mapread::valueOr(target, "chatId")), QString(), QString(),
                          mapread::trimmedText(mapread::valueOr(target, "route")));
  // Stored as local time without a zone; an unreadable time never expires.
  QDateTime queuedAt =
      QDateTime::fromString(mapread::trimmedText(mapread::valueOr(*pending, "_queued_at")), Qt::ISODateWithMs);
  if (!queuedAt.isValid())
    queuedAt = QDateTime::fromString(mapread::trimmedText(mapread::valueOr(*pending, "_queued_at")), Qt::ISODate);
  // The comparison is strict: a target 600 seconds old is still served, one of 601 is dropped. A
  // stamp later than the current time gives a negative age and is served too.
  if (queuedAt.isValid() &&
      queuedAt.toUTC().secsTo(_clock.nowUtc()) > std::chrono::seconds(kPendingNavigationLife).count()) {
    auto clearing = clearPendingNavigation();
    co_await clearing;
    _logNavigationTelemetry(QStringLiteral("queue_dropped"), *pending, source, std::nullopt, QString(),
                            QStringLiteral("ttl_expired"));
    co_return;
  }
  _isConsumingPendingNavigation = true;
  // Cleared before the handling, not after it: the handler may queue the same target again, for
  // example while nobody is signed in, and a later clear would delete that new entry.
  auto clearing = clearPendingNavigation();
  co_await clearing;
  try {
    auto handling = _handleNavigationFromNotification(self, *pending);
    co_await handling;
  } catch (...) {
    // Lowered on this path as well as on the normal one, or no further pending target would be
    // taken up by this object. The exception then goes on to whoever awaits this task.
    if (self) self->_isConsumingPendingNavigation = false;
    throw;
  }
  if (self) self->_isConsumingPendingNavigation = false;
}

}  // namespace tamrix
