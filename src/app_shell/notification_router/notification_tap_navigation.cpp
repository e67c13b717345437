// A tapped system notification: its payload, in its "chat:…" or JSON form, becomes a navigation
// to the chat (marked read at once) or to the call screen, in the account it was meant for (another
// saved account is switched to first). What cannot be served yet is queued for the main screen.

#include "app_shell/notification_router/notification_tap_navigation.h"

#include "app_shell/notification_router/call_screen_navigator.h"
#include "logging/logger.h"
#include "platform/preferences.h"
#include "providers/update_provider.h"
#include "services/account/account_profiles_service.h"
#include "services/chat/unread_count_service.h"
#include "services/contacts/contacts_service.h"
#include "services/notifications/local_notifications_gateway.h"
#include "utils/map_readers.h"
#include "utils/tmx_identity_scope.h"

namespace tamrix {
namespace {

// The update announcement the install action falls back to when its notification carried none.
constexpr const char* kUpdateNotificationPayloadKey = "update_notification_payload_v1";

// Takes an id as a JSON integer or as its text form, and gives none for anything that is not above
// zero: 42 and "42" both give 42, while 0, -5 and "abc" give none. Callers can therefore treat a
// present value as usable without a range check of their own.
std::optional<int64_t> positiveInt(const Json& value) {
  bool ok = false;
  const qlonglong parsed =
      value.is_number_integer() ? qlonglong(value.get<int64_t>()) : mapread::trimmedText(value).toLongLong(&ok);
  // The integer branch above never writes `ok`, which starts as false; without this line a plain
  // JSON 42 would be read and then refused.
  if (value.is_number_integer()) ok = true;
  return ok && parsed > 0 ? std::optional<int64_t>(parsed) : std::nullopt;
}

}  // namespace

// `_clock`, `_session`, `_navigator` and `_apiService` are references to what the caller owns, so
// those must outlive this object. `_apiService` refers to the holder's own pointer, not to a copy
// of it, which is how a client set after construction becomes visible here.
NotificationTapNavigation::NotificationTapNavigation(Parts parts, QObject* parent)
    : QObject(parent),
      _prefs(parts.prefs),
      _clock(parts.clock),
      _notifications(parts.notifications),
      _unreadCounts(parts.unreadCounts),
      _contacts(parts.contacts),
      _accountProfiles(parts.accountProfiles),
      _localCache(parts.localCache),
      _session(parts.session),
      _navigator(parts.navigator),
      _apiService(parts.api) {}

QCoro::Task<void> NotificationTapNavigation::initializeLocalNotifications() {
  if (!_notifications) co_return;
  // The callback handed to the gateway can outlive this object, so it holds a QPointer instead of
  // `this`; a tap that arrives after destruction then does nothing.
  QPointer<NotificationTapNavigation> guard(this);
  LocalNotificationsGateway::TapCallback onTap = [guard](const QString& actionId, const QString& payload) {
    if (guard) guard->_onNotificationTapped(actionId, payload);
  };
  auto initializing = _notifications->ensureInitialized(std::move(onTap));
  co_await initializing;
}

// Sorts a tap in a fixed order: the install action, an empty payload, an update announcement, the
// "chat:…" form and last JSON. Both navigable forms end as a JSON object given to
// `_handleNavigationFromNotification`, so the rest of the path does not care which one arrived.
void NotificationTapNavigation::_onNotificationTapped(const QString& rawActionId, const QString& rawPayload) {
  const QString actionId = rawActionId.trimmed();
  const QString payload = rawPayload.trimmed();
  AppLogger::instance().d(QStringLiteral("🔔 User tapped on local notification: action=") +
                          (actionId.isEmpty() ? QStringLiteral("null") : actionId) + QStringLiteral(" payload=") +
                          payload);
  // Tested before the empty-payload check because this action can work without a payload:
  // `_handleUpdateInstallAction` then turns to the stored announcement.
  if (actionId == QLatin1String("update_install")) {
    _handleUpdateInstallAction(payload);
    return;
  }
  if (payload.isEmpty()) {
    AppLogger::instance().w(QStringLiteral("⚠️ Empty notification payload, ignore tap"));
    return;
  }
  // A plain tap on an update notification does nothing; only its action installs.
  if (_parseUpdatePayload(payload)) return;
  if (payload.startsWith(QLatin1String("chat:"))) {
    // The last part is the chat and, with three or more parts, the one before it is the recipient.
    // "chat:42" names no recipient, "chat:u7:42" gives user id "7", and "chat:ab12:42" gives slot
    // "AB12".
    const QStringList parts = payload.split(QLatin1Char(':'));
    bool ok = false;
    parts.last().trimmed().toLongLong(&ok);
    // `ok` says only that the text is a number. Zero or a negative id passes here and is turned
    // away later by `positiveInt`, where the tap ends as "no_target".
    if (!ok) return;
    Json map = Json::object();
    map["chatId"] = toStd(parts.last().trimmed());
    if (parts.size() >= 3) {
      const QString recipient = parts.at(parts.size() - 2).trimmed();
      // The prefix is matched in lower case and before the upper-casing below, so "u7" is read as
      // a user id while "U7" would be taken as a slot id.
      if (recipient.startsWith(QLatin1Char('u'))) {
        bool numeric = false;
        const qlonglong userId = recipient.mid(1).toLongLong(&numeric);
        if (numeric && userId > 0) map["recipient_user_id"] = std::to_string(userId);
      } else if (!recipient.isEmpty()) {
        map["recipient_slot_id"] = toStd(recipient.toUpper());
      }
    }
    // The task is not awaited: it runs up to its first suspension and then goes on by itself after
    // this method has returned. That is why the handler is static and takes a QPointer and its own
    // copy of the map, with no reference to locals from here.
    _handleNavigationFromNotification(QPointer<NotificationTapNavigation>(this), std::move(map));
    return;
  }
  try {
    const std::optional<Json> decoded = parseJson(payload.toUtf8());
    // Thrown so that undecodable text reaches the same warning as a parser exception. Valid JSON
    // that is not an object, such as a list, is dropped on the next line without a log entry.
    if (!decoded) throw std::runtime_error("FormatException: not JSON");
    if (!decoded->is_object()) return;
    _handleNavigationFromNotification(QPointer<NotificationTapNavigation>(this), *decoded);
  } catch (const std::exception& error) {
    AppLogger::instance().w(QStringLiteral("⚠️ Could not parse notification payload: ") +
                            QString::fromUtf8(error.what()));
  }
}

std::optional<Json> NotificationTapNavigation::_parseUpdatePayload(const QString& text) {
  const QString trimmed = text.trimmed();
  // The brace test comes first, so a "chat:…" text is turned away without being parsed at all.
  if (!trimmed.startsWith(QLatin1Char('{')) || !trimmed.endsWith(QLatin1Char('}'))) return std::nullopt;
  const std::optional<Json> decoded = parseJson(trimmed.toUtf8());
  if (!decoded || !decoded->is_object()) return std::nullopt;
  if (mapread::trimmedText(mapread::valueOr(*decoded, "type")) != QLatin1String("app_update")) return std::nullopt;
  return decoded;
}

std::optional<Json> NotificationTapNavigation::_readStoredUpdatePayload() const {
  if (!_prefs) return std::nullopt;
  try {
    const std::optional<QString> stored = _prefs->getString(QString::fromLatin1(kUpdateNotificationPayloadKey));
    // Stored text passes the same test as a tapped payload, so a stored value that is not an
    // "app_update" object counts as no announcement.
    return stored ? _parseUpdatePayload(*stored) : std::nullopt;
  } catch (const std::exception&) {
    return std::nullopt;  // an unreadable store holds no announcement
  }
}

void NotificationTapNavigation::_handleUpdateInstallAction(const QString& payload) {
  // The tapped payload wins; the stored one is read only when the tap brought none that parses as
  // an update.
  std::optional<Json> update = _parseUpdatePayload(payload);
  if (!update) update = _readStoredUpdatePayload();
  if (!update) {
    AppLogger::instance().w(QStringLiteral("⚠️ Update install: payload missing"));
    return;
  }
  _installUpdateFromPayload(*update);
}

void NotificationTapNavigation::_installUpdateFromPayload(const Json& payload) {
  (void)payload;
  // The updater knows which package passed its signature check, whether its own download or the
  // server's action fetched it (the download coordinator tells it of both); the payload only says
  // that one was announced, and a path in it is never installed from.
  if (_updates) _updates->install();
}

// Works in stages: normalise, settle the recipient, queue what cannot be served, switch account,
// then open the call or the chat. The object may be destroyed during any suspension, so `self` has
// to be tested again after a co_await before it is used; the queueing branches avoid this by
// returning straight after theirs.
QCoro::Task<void> NotificationTapNavigation::_handleNavigationFromNotification(QPointer<NotificationTapNavigation> self,
                                                                               Json raw) {
  if (!self) co_return;
  QString label = mapread::trimmedText(mapread::valueOr(raw, "_source"));
  if (label.isEmpty()) label = mapread::trimmedText(mapread::valueOr(raw, "source"));
  if (label.isEmpty()) label = QStringLiteral("notification");
  Json payload =
      self->_navigator.intents().normalizePayload ? self->_navigator.intents().normalizePayload(raw, label) : raw;
  // The recipient keys are written into this value by name below, which needs an object; whatever
  // else the normaliser returned is replaced by an empty one.
  if (!payload.is_object()) payload = Json::object();
  // The recipient as the tap named it, else the account scope the normalised form kept.
  TmxIdentityScope recipient = TmxIdentityScope::fromRecipientPayload(raw);
  const Json scopeMap = mapread::valueOr(payload, "accountScope");
  const TmxIdentityScope scope =
      scopeMap.is_object() ? TmxIdentityScope::fromAccountScope(scopeMap) : TmxIdentityScope::empty();
  // Slot and user id are chosen separately, so one may come from the tap and the other from the
  // account scope.
  std::optional<QString> recipientSlot = recipient.slotId() ? recipient.slotId() : scope.slotId();
  if (recipientSlot) recipientSlot = recipientSlot->trimmed().toUpper();
  // A blank slot must become none, or it would hide the user id when the scope key is chosen
  // further down.
  if (recipientSlot && recipientSlot->isEmpty()) recipientSlot.reset();
  const std::optional<int64_t> recipientUserId = recipient.userId() ? recipient.userId() : scope.userId();
  // Written back because the account check and the queue read the recipient from the payload, not
  // from these locals. The user id is stored as text, which `intOf` reads as well as a number.
  if (recipientSlot) payload["recipient_slot_id"] = toStd(*recipientSlot);
  if (recipientUserId) payload["recipient_user_id"] = std::to_string(*recipientUserId);

  const Json target = mapread::valueOr(payload, "target");
  const QString route = mapread::trimmedText(mapread::valueOr(target, "route"));
  const std::optional<int64_t> targetChat = positiveInt(mapread::valueOr(target, "chatId"));
  self->_logNavigationTelemetry(QStringLiteral("handle_start"), payload, label, targetChat, QString(),
                                QStringLiteral("normalized"), route);

  if (!self->_navigator.currentLocation()) {
    AppLogger::instance().w(QStringLiteral("⚠️ Navigation context is null, queueing notification tap"));
    self->_logNavigationTelemetry(QStringLiteral("queued"), payload, label, std::nullopt, QString(),
                                  QStringLiteral("context_null"));
    auto queueing = self->queueNavigationPayload(payload, QStringLiteral("context_null"));
    co_await queueing;
    co_return;
  }

  // The account the tap was meant for must be the one signed in; another saved one is switched to.
  if (!self->_session.signedInSlotId) {
    AppLogger::instance().w(QStringLiteral("⚠️ AuthProvider unavailable for notification nav: no session"));
    self->_logNavigationTelemetry(QStringLiteral("queued"), payload, label, std::nullopt, QString(),
                                  QStringLiteral("auth_context_unavailable"));
    auto queueing = self->queueNavigationPayload(payload, QStringLiteral("auth_context_unavailable"));
    co_await queueing;
    co_return;
  }
  // A missing hook was handled above; here the hook exists but may report nobody signed in. Both
  // cases queue the tap, with different notes, so that telemetry can tell them apart.
  const QString signedIn = self->_session.signedInSlotId().value_or(QString()).trimmed();
  if (signedIn.isEmpty()) {
    self->_logNavigationTelemetry(QStringLiteral("queued"), payload, label, std::nullopt, QString(),
                                  QStringLiteral("auth_not_ready"));
    auto queueing = self->queueNavigationPayload(payload, QStringLiteral("auth_not_ready"));
    co_await queueing;
    co_return;
  }
  auto settling = _ensureNotificationAccountContext(self, payload);
  const bool settled = co_await settling;
  // `_ensureNotificationAccountContext` also returns false when the object is gone, so this test
  // must come before the `settled` branch, which uses `self`.
  if (!self) co_return;
  // False covers a switch already running, one that failed and one that ended in another account.
  // The tap is kept, replacing whatever target was queued before it.
  if (!settled) {
    self->_logNavigationTelemetry(QStringLiteral("queued"), payload, label, std::nullopt, QString(),
                                  QStringLiteral("account_switch_pending"));
    auto queueing = self->queueNavigationPayload(payload, QStringLiteral("account_switch_pending"));
    co_await queueing;
    co_return;
  }

  // The call route is decided before any chat id is looked at, so a payload that carries both
  // opens the call and marks no chat as read.
  if (route == QLatin1String("/call")) {
    if (self->_navigator.isDuplicateNavigationTarget(QStringLiteral("/call"))) {
      self->_logNavigationTelemetry(QStringLiteral("skip_duplicate"), payload, label, std::nullopt, QString(),
                                    QString(), QStringLiteral("/call"));
      co_return;
    }
    self->_logNavigationTelemetry(QStringLiteral("navigate"), payload, label, std::nullopt, QStringLiteral("replace"),
                                  QString(), QStringLiteral("/call"));
    if (self->_navigator.intents().navigateToCall) self->_navigator.intents().navigateToCall();
    co_return;
  }
  std::optional<int64_t> chatId = targetChat;
  // The raw payload is the fallback when the target gave no positive id. A "chat:…" tap has its
  // `chatId` at the top level, so it can still be served when no normaliser is wired.
  if (!chatId) chatId = positiveInt(mapread::valueOr(raw, "chat_id"));
  if (!chatId) chatId = positiveInt(mapread::valueOr(raw, "chatId"));
  if (!chatId) {
    AppLogger::instance().w(QStringLiteral("⚠️ Notification payload has no navigation target: ") +
                            QString::fromUtf8(dumpJson(payload)));
    self->_logNavigationTelemetry(QStringLiteral("no_target"), payload, label, std::nullopt, QString(),
                                  QStringLiteral("missing_route_and_chat"));
    co_return;
  }
  // Marked read at once, whether or not the chat opens (a repeat tap still reads new messages).
  std::optional<QString> scopeKey = recipientSlot;
  // The slot is preferred as the key and the user id is used without one: slot "AB12" gives
  // "AB12", user id 7 alone gives "u7", and neither leaves the key unset.
  if (!scopeKey && recipientUserId && *recipientUserId >= 1)
    scopeKey = QStringLiteral("u") + QString::number(*recipientUserId);
  if (self->_unreadCounts) self->_unreadCounts->markChatAsRead(*chatId, scopeKey);

  const QString chatRoute = QStringLiteral("/chat/%1").arg(*chatId);
  if (self->_navigator.isDuplicateNavigationTarget(chatRoute)) {
    AppLogger::instance().d(QStringLiteral("📱 Skip duplicate notification navigation to ") + chatRoute);
    self->_logNavigationTelemetry(QStringLiteral("skip_duplicate"), payload, label, chatId, QString(), QString(),
                                  chatRoute);
    co_return;
  }
  // The account active now, after any switch.
  std::optional<QString> slotNow = self->_session.signedInSlotId();
  if (slotNow) slotNow = slotNow->trimmed().toUpper();
  std::optional<QString> userNow = self->_session.signedInUserId ? self->_session.signedInUserId() : std::nullopt;
  auto building = self->_buildChatRouteExtra(*chatId, slotNow, userNow);
  // Building the extra reads caches and contacts and may suspend, so it is finished before the
  // navigation is logged and started.
  Json extra = co_await building;
  if (!self) co_return;
  std::optional<QString> messageId;
  const QString message = mapread::trimmedText(mapread::valueOr(target, "messageId"));
  if (!message.isEmpty()) messageId = message;
  self->_logNavigationTelemetry(QStringLiteral("navigate"), payload, label, chatId, QStringLiteral("replace"),
                                QString(), chatRoute);
  if (self->_navigator.intents().navigateToChat)
    self->_navigator.intents().navigateToChat(*chatId, messageId, std::move(extra));
}

}  // namespace tamrix
