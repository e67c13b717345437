// A tapped system notification: its payload, in its "chat:…" or JSON form, becomes a navigation
// to the chat (marked read at once) or to the call screen, in the account signed in now.

#include "services/notification_router/notification_service.h"

#include "services/chat/unread_count_service.h"
#include "services/logging/logger.h"
#include "utils/tmx_identity_scope.h"

namespace tamrix {
namespace {

// Gives a comparable text for any JSON value: a string is trimmed, null or a missing member
// becomes empty, and the number 42 becomes "42".
QString textOf(const Json& value) {
  if (value.is_string()) return QString::fromStdString(value.get<std::string>()).trimmed();
  if (value.is_null()) return QString();
  return QString::fromUtf8(dumpJson(value)).trimmed();
}

// Answers null for a missing key and for a value that is no object, so lookups can be chained
// without checks in between.
Json memberOf(const Json& object, const char* key) {
  if (!object.is_object()) return Json();
  const auto it = object.find(key);
  return it == object.end() ? Json() : *it;
}

// Accepts an id as a number or as text: 42 and " 42 " both give 42, while 0, -5, 4.5 and "x" give
// none.
std::optional<int64_t> positiveInt(const Json& value) {
  bool ok = false;
  const qlonglong parsed = value.is_number_integer() ? qlonglong(value.get<int64_t>()) : textOf(value).toLongLong(&ok);
  // toLongLong sets ok only on the text path; a JSON integer needs no parsing and is marked valid
  // here.
  if (value.is_number_integer()) ok = true;
  return ok && parsed > 0 ? std::optional<int64_t>(parsed) : std::nullopt;
}

}  // namespace

void NotificationService::_onNotificationTapped(const QString& rawPayload) {
  const QString payload = rawPayload.trimmed();
  AppLogger::instance().d(QStringLiteral("🔔 User tapped on local notification: action=null payload=") + payload);
  if (payload.isEmpty()) {
    AppLogger::instance().w(QStringLiteral("⚠️ Empty notification payload, ignore tap"));
    return;
  }
  if (payload.startsWith(QLatin1String("chat:"))) {
    // The chat id comes last and the recipient, if there is one, just before it: "chat:u7:42"
    // means chat 42 for user 7, while "chat:42" has two parts and names no recipient.
    const QStringList parts = payload.split(QLatin1Char(':'));
    bool ok = false;
    parts.last().trimmed().toLongLong(&ok);
    if (!ok) return;
    Json map = Json::object();
    // Kept as text, since positiveInt parses it later. That is also where a zero or negative id is
    // refused.
    map["chatId"] = toStd(parts.last().trimmed());
    if (parts.size() >= 3) {
      const QString recipient = parts.at(parts.size() - 2).trimmed();
      // A leading "u" marks a user id, which is added only when a positive number follows. Other
      // non-empty text is taken as a slot id.
      if (recipient.startsWith(QLatin1Char('u'))) {
        bool numeric = false;
        const qlonglong userId = recipient.mid(1).toLongLong(&numeric);
        if (numeric && userId > 0) map["recipient_user_id"] = std::to_string(userId);
      } else if (!recipient.isEmpty()) {
        map["recipient_slot_id"] = toStd(recipient.toUpper());
      }
    }
    _handleNavigationFromNotification(map);
    return;
  }
  try {
    const std::optional<Json> decoded = parseJson(payload.toUtf8());
    if (!decoded) throw std::runtime_error("FormatException: not JSON");
    // Valid JSON that is not an object, such as a bare 42, is ignored without a log line.
    if (!decoded->is_object()) return;
    // A plain tap on an update notification does nothing.
    if (textOf(memberOf(*decoded, "type")) == QLatin1String("app_update")) return;
    // Still inside the try, so a std::exception thrown while navigating is logged below and does
    // not leave the tap handler.
    _handleNavigationFromNotification(*decoded);
  } catch (const std::exception& error) {
    AppLogger::instance().w(QStringLiteral("⚠️ Could not parse notification payload: ") +
                            QString::fromUtf8(error.what()));
  }
}

// The order matters: the account is checked before anything is opened or marked read, then the
// call route is tried, then the chat.
void NotificationService::_handleNavigationFromNotification(const Json& raw) {
  // The label is "_source", else "source", else "notification"; it is handed to the normaliser
  // along with the payload.
  QString label = textOf(memberOf(raw, "_source"));
  if (label.isEmpty()) label = textOf(memberOf(raw, "source"));
  if (label.isEmpty()) label = QStringLiteral("notification");
  // Without a normaliser the raw payload is used. The recipient is read from the raw form in
  // either case.
  const Json payload = _callNavigation.normalizePayload ? _callNavigation.normalizePayload(raw, label) : raw;
  const TmxIdentityScope recipient = TmxIdentityScope::fromRecipientPayload(raw);
  const std::optional<QString> recipientSlot =
      recipient.slotId() ? std::optional<QString>(recipient.slotId()->trimmed().toUpper()) : std::nullopt;
  const std::optional<int64_t> recipientUserId = recipient.userId();

  // Navigation needs a navigator and the session of the account the tap was meant for; the
  // switch to another saved account is not made from here yet, so such a tap only logs.
  if (!_currentLocation()) return;
  // Upper-cased like the recipient slot so that the two compare equal. A missing hook or no
  // signed-in slot leaves this empty, and the tap is dropped.
  const QString signedIn =
      _session.signedInSlotId ? _session.signedInSlotId().value_or(QString()).trimmed().toUpper() : QString();
  if (signedIn.isEmpty()) return;
  // A tap meant for slot "AB1" while "CD2" is signed in stops here, so the other account's chat is
  // not opened or marked read. A payload without a slot goes on.
  if (recipientSlot && !recipientSlot->isEmpty() && *recipientSlot != signedIn) {
    AppLogger::instance().w(QStringLiteral("⏳ Notification for another account (target_slot=%1, current=%2)")
                                .arg(*recipientSlot, signedIn));
    return;
  }

  const Json target = memberOf(payload, "target");
  // The call route is recognised in the normalised target or at the top level of the raw payload,
  // and it wins over any chat id.
  if (textOf(memberOf(target, "route")) == QLatin1String("/call") ||
      textOf(memberOf(raw, "route")) == QLatin1String("/call")) {
    if (_isDuplicateNavigationTarget(QStringLiteral("/call"))) return;
    if (_callNavigation.navigateToCall) _callNavigation.navigateToCall();
    return;
  }
  // The normalised target comes first, then the raw "chat_id", then the raw "chatId", which is the
  // form the "chat:" payloads use. An invalid value falls through to the next.
  std::optional<int64_t> chatId = positiveInt(memberOf(target, "chatId"));
  if (!chatId) chatId = positiveInt(memberOf(raw, "chat_id"));
  if (!chatId) chatId = positiveInt(memberOf(raw, "chatId"));
  if (!chatId) {
    AppLogger::instance().w(QStringLiteral("⚠️ Notification payload has no navigation target: ") +
                            QString::fromUtf8(dumpJson(payload)));
    return;
  }
  // The unread scope is the slot if one was named, else the user id as in "u7", else none.
  std::optional<QString> scopeKey = recipientSlot;
  if (!scopeKey && recipientUserId && *recipientUserId >= 1)
    scopeKey = QStringLiteral("u") + QString::number(*recipientUserId);
  // Done before the duplicate check, so a repeated tap marks the chat read even when it does not
  // navigate.
  if (_unreadCounts) _unreadCounts->markChatAsRead(*chatId, scopeKey);

  const QString route = QStringLiteral("/chat/%1").arg(*chatId);
  if (_isDuplicateNavigationTarget(route)) {
    AppLogger::instance().d(QStringLiteral("📱 Skip duplicate notification navigation to ") + route);
    return;
  }
  std::optional<QString> messageId;
  // An absent or blank message id stays an empty optional, so navigateToChat is not given an empty
  // string as a message.
  const QString message = textOf(memberOf(target, "messageId"));
  if (!message.isEmpty()) messageId = message;
  if (_callNavigation.navigateToChat) _callNavigation.navigateToChat(*chatId, messageId);
}

}  // namespace tamrix
