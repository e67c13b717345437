/*
 * Counts unread messages per chat, stores the counts in a box and announces new messages through
 * the notification gateway. An incoming event is filtered (own, already seen, answered calls),
 * then raises the count and joins a delayed, grouped notification for its chat. Opening or reading
 * a chat clears its count and notification, and waits for the app to resume if it is in the
 * background. Server counts are merged with local ones by _reconcile, which uses the times of the
 * last growth and the last read to decide between them. Coroutines guard the service with a
 * QPointer, because it may be destroyed while they wait.
 */
#include "services/chat/unread_count_service.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/logger.h"
#include "platform/box_store.h"
#include "platform/preferences.h"
#include "services/api/api_service.h"
#include "services/chat/chat_endpoints.h"
#include "services/notifications/local_notifications_gateway.h"
#include "services/storage/local_cache_service.h"
#include "services/urls/file_url_resolver.h"
#include "utils/json_text_form.h"
#include "utils/type_helpers.h"

#include <QCoroNetworkReply>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QRegularExpression>
#include <QUrl>

#include <algorithm>
#include <exception>

namespace tamrix {
namespace {

const QRegularExpression& callSummaryExpression() {
  // Accepts the summary with or without square brackets and captures the text from the first brace
  // to the last one. `[call: {"result":"missed"}]` captures `{"result":"missed"}`. The dot matches
  // line breaks too, so JSON spread over several lines is still recognised.
  static const QRegularExpression expression(QStringLiteral(R"(^(?:\[)?call:\s*(\{.*\})\s*(?:\])?\s*$)"),
                                             QRegularExpression::DotMatchesEverythingOption);
  return expression;
}

// The JSON object of a call summary, or none.
std::optional<Json> callSummaryObject(const QString& trimmed) {
  // There are three outcomes: none when the text is not shaped like a call summary, a null JSON
  // when it is but its braces do not hold a valid object, and the object itself. Callers must test
  // is_object() before reading fields.
  const QRegularExpressionMatch match = callSummaryExpression().match(trimmed);
  if (!match.hasMatch()) return std::nullopt;
  const std::optional<Json> parsed = parseJson(match.captured(1).toUtf8());
  if (!parsed || !parsed->is_object()) return Json();
  return *parsed;
}

bool isCallSummaryText(const QString& text) { return callSummaryExpression().match(text.trimmed()).hasMatch(); }

// Accepts the boolean and a few text forms, with case and outer spaces ignored. Numbers, null and
// containers are false, so the text "1" is true and the number 1 is not.
bool truthy(const Json& value) {
  if (value.is_boolean()) return value.get<bool>();
  if (value.is_string()) {
    const QString t = toQString(value.get<std::string>()).trimmed().toLower();
    return t == QLatin1String("true") || t == QLatin1String("1") || t == QLatin1String("yes") ||
           t == QLatin1String("y");
  }
  return false;
}

// Makes slots comparable: " ab1 " becomes "AB1". A blank slot becomes none, so two events without
// a slot are not taken for the same account.
std::optional<QString> normalizedSlot(const std::optional<QString>& slot) {
  if (!slot) return std::nullopt;
  const QString s = slot->trimmed().toUpper();
  if (s.isEmpty()) return std::nullopt;
  return s;
}

// A time read leniently: seconds up to 10^12, milliseconds above; texts as ISO 8601.
std::optional<QDateTime> lenientTime(const Json& value) {
  if (value.is_number_integer()) {
    const int64_t n = value.get<int64_t>();
    // 5,000 is read as seconds and becomes 5,000,000 ms, while 1,000,000,000,001 is above the
    // limit and is taken as milliseconds unchanged.
    return QDateTime::fromMSecsSinceEpoch(n <= 1'000'000'000'000LL ? n * 1000 : n, Qt::UTC);
  }
  if (value.is_number_float()) {
    const double d = value.get<double>();
    if (d > 1e12) return QDateTime::fromMSecsSinceEpoch(static_cast<int64_t>(d), Qt::UTC);
    // The fraction is cut before the multiplication, so 5.9 seconds become 5,000 ms.
    return QDateTime::fromMSecsSinceEpoch(static_cast<int64_t>(d) * 1000, Qt::UTC);
  }
  if (value.is_string()) {
    const QDateTime parsed = QDateTime::fromString(toQString(value.get<std::string>()), Qt::ISODateWithMs);
    if (parsed.isValid()) return parsed;
  }
  return std::nullopt;
}

// Ids may arrive as numbers or as text: 42 and " 42 " both give 42. A text with anything besides
// the number gives none, and so does a float.
std::optional<int64_t> integerOf(const Json& value) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_string()) {
    bool ok = false;
    const qlonglong n = toQString(value.get<std::string>()).trimmed().toLongLong(&ok);
    if (ok) return n;
  }
  return std::nullopt;
}

// A stable hash of a text (FNV-1a, 32 bits): the same URL names the same copy in every run.
uint32_t stableHash(const QString& text) {
  uint32_t h = 2166136261u;
  for (const char byte : text.toUtf8()) {
    h ^= static_cast<uint8_t>(byte);
    h *= 16777619u;
  }
  return h;
}

}  // namespace

UnreadCountService::UnreadCountService(Clock& clock, platform::Preferences& preferences, QString avatarFolder,
                                       AppLifecycle& lifecycle, QObject* parent)
    : QObject(parent), _clock(clock), _prefs(preferences), _avatarFolder(std::move(avatarFolder)) {
  // The signal brings just the changes made after the connection, so the current state is read
  // once here.
  _state = lifecycle.state();
  connect(&lifecycle, &AppLifecycle::stateChanged, this,
          [this](AppLifecycleState state) { didChangeAppLifecycleState(state); });
}

UnreadCountService::~UnreadCountService() = default;

bool UnreadCountService::_inForeground() const {
  // An unknown state counts as background. A hidden app counts as foreground here, although the
  // deferred work in didChangeAppLifecycleState runs on resumed alone.
  return _state && (*_state == AppLifecycleState::resumed || *_state == AppLifecycleState::hidden);
}

int UnreadCountService::getUnreadForChat(int64_t chatId) const {
  const auto it = _counts.find(chatId);
  return it == _counts.end() ? 0 : it->second;
}

int UnreadCountService::totalUnread() const {
  int total = 0;
  for (const auto& [chat, count] : _counts) total += count;
  return total;
}

QMetaObject::Connection UnreadCountService::onChanged(QObject* context, std::function<void()> listener) {
  // The connection is bound to `context`, so Qt drops it when that object is destroyed and the
  // listener is not called with a dead receiver.
  return connect(this, &UnreadCountService::changed, context, [listener = std::move(listener)] { listener(); });
}

QString UnreadCountService::normalizeNotificationText(const QString& text) {
  const QString trimmed = text.trimmed();
  // Text that is not a call summary is returned exactly as it came, outer spaces included; the
  // trimmed copy serves the matching alone.
  if (trimmed.isEmpty()) return text;
  const std::optional<Json> object = callSummaryObject(trimmed);
  if (!object) return text;
  // Shaped like a call summary but without a readable object: a general call text is shown instead
  // of the raw braces.
  if (!object->is_object()) return QStringLiteral("📞 Звонок");
  const Json resultValue = object->value("result", Json());
  // A summary without a result counts as missed. An unknown result falls through to the general
  // call text at the end, and the video flag matters just for completed calls.
  const QString result = resultValue.is_null() ? QStringLiteral("missed") : jsonTextOrEmpty(resultValue);
  const bool video = truthy(object->value("is_video", Json())) || truthy(object->value("isVideo", Json()));
  if (result == QLatin1String("completed")) return video ? QStringLiteral("📹 Видеозвонок") : QStringLiteral("📞 Звонок");
  if (result == QLatin1String("missed")) return QStringLiteral("📞 Пропущенный звонок");
  if (result == QLatin1String("cancelled")) return QStringLiteral("📞 Отменённый звонок");
  if (result == QLatin1String("declined")) return QStringLiteral("📞 Отклонённый звонок");
  return QStringLiteral("📞 Звонок");
}

std::optional<QString> UnreadCountService::callSummaryResult(const QString& text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  const std::optional<Json> object = callSummaryObject(trimmed);
  if (object && object->is_object()) {
    // The first field that is not blank wins, in lower case, and it is returned even when it is a
    // word this class does not know.
    for (const char* key : {"result", "result_detail"}) {
      const QString value = jsonTextOrEmpty(object->value(key, Json())).trimmed().toLower();
      if (!value.isEmpty()) return value;
    }
  }
  const QString lower = trimmed.toLower();
  auto has = [&](std::initializer_list<const char*> parts) {
    return std::any_of(parts.begin(), parts.end(), [&](const char* p) { return lower.contains(QString::fromUtf8(p)); });
  };
  // The order decides. "Missed call" contains both "missed" and "call", so the special words must
  // be tested before the general ones, or every such text would read as completed.
  if (has({"пропущ", "missed"})) return QStringLiteral("missed");
  if (has({"отмен", "cancel"})) return QStringLiteral("cancelled");
  if (has({"отклон", "declin"})) return QStringLiteral("declined");
  if (has({"другом устрой", "elsewhere"})) return QStringLiteral("answered_elsewhere");
  if (has({"видеозвон", "звонок", "call"})) return QStringLiteral("completed");
  return std::nullopt;
}

QString UnreadCountService::avatarFileName(int64_t chatId, const QString& url) {
  QString ext = QStringLiteral(".jpg");
  // The ending comes from the path alone, so "/a/pic.PNG?v=2" gives ".png" and an unknown ending
  // gives ".jpg". The hash covers the whole URL, so a changed query names a new file and the old
  // picture is not reused for it.
  const QString path = QUrl(url).path().toLower();
  for (const char* candidate : {".png", ".jpg", ".jpeg", ".gif", ".webp", ".heic", ".heif"}) {
    if (path.endsWith(QLatin1String(candidate))) {
      ext = QLatin1String(candidate);
      break;
    }
  }
  return QStringLiteral("chat_%1_%2%3").arg(chatId).arg(stableHash(url)).arg(ext);
}

// Returns true when the event is new. One message may carry several ids, and a single known one
// makes it a repeat, yet its unknown ids are still added. In chat 7, ids "a" and "b" are stored;
// an event with "b" and "c" is a repeat and adds "7:c", so a later event with just "c" is a repeat
// too.
bool UnreadCountService::_rememberSeen(int64_t chatId, const UnreadMessageEvent& event) {
  QStringList keys;
  const auto add = [&](const QString& id) {
    const QString trimmed = id.trimmed();
    if (trimmed.isEmpty()) return;
    const QString key = QString::number(chatId) + QLatin1Char(':') + trimmed;
    if (!keys.contains(key)) keys << key;
  };
  if (event.messageId) add(*event.messageId);
  for (const QString& id : event.otherMessageIds) add(id);
  // An event without a usable id cannot be recognised again, so it is treated as new each time.
  if (keys.isEmpty()) return true;
  const bool seen = std::any_of(keys.begin(), keys.end(), [&](const QString& key) { return _seen.contains(key); });
  for (const QString& key : keys) {
    if (_seen.contains(key)) continue;
    _seen.insert(key);
    _seenOrder.push_back(key);
  }
  // `_seenOrder` holds the keys of `_seen` in the order they came. Past kSeenLimit the oldest are
  // dropped down to kSeenKeep, so trimming happens in batches and not at every message.
  if (static_cast<int>(_seenOrder.size()) > kSeenLimit) {
    while (static_cast<int>(_seenOrder.size()) > kSeenKeep) {
      _seen.remove(_seenOrder.front());
      _seenOrder.pop_front();
    }
  }
  return !seen;
}

void UnreadCountService::onNewMessage(const UnreadMessageEvent& event) {
  const QString subtype = event.messageSubtype.value_or(QString()).trimmed().toLower();
  const QString clientId = event.clientMessageId.value_or(QString()).trimmed().toLower();
  // A call summary is recognised by its subtype, by its client message id or by the text itself,
  // and any one of these is enough.
  const bool callSummary = subtype == QLatin1String("call_summary") ||
                           clientId.contains(QLatin1String("call-summary")) ||
                           clientId.contains(QLatin1String("call_summary")) || isCallSummaryText(event.messageText);
  const QString text = normalizeNotificationText(event.messageText);
  std::optional<QString> result;
  if (callSummary) {
    result = callSummaryResult(event.messageText);
    if (!result) result = callSummaryResult(text);
  }

  // Own messages leave before _rememberSeen, so they neither raise a count nor take room among the
  // seen ids.
  if (event.currentUserId && *event.currentUserId == event.senderId) return;
  const auto senderSlot = normalizedSlot(event.senderSlotId);
  const auto ownSlot = normalizedSlot(event.currentUserSlotId);
  if (senderSlot && ownSlot && *senderSlot == *ownSlot) return;

  if (!_rememberSeen(event.chatId, event)) return;

  // Only a missed call, or a summary whose result cannot be read, goes on to be counted. The ids
  // of the others are already remembered, so a repeat of them stops one step earlier.
  if (callSummary && result && *result != QLatin1String("missed")) return;

  const int64_t chatId = event.chatId;
  const bool open = _openChat && *_openChat == chatId;
  if (_inForeground() && open && _fullyRead[chatId]) {
    // The message counts as read at once, but the server has not been told. The note makes the
    // next markChatAsFullyRead send a mark although the count is zero.
    _readUnmarked.insert(chatId);
    Q_EMIT changed();
    return;
  }
  _counts[chatId] = getUnreadForChat(chatId) + 1;
  // _reconcile compares this time with the server's answer to decide whether a higher local count
  // may stay.
  _lastGrowth[chatId] = _clock.nowUtc();
  QStringList ids;
  if (event.messageId) ids << event.messageId->trimmed();
  for (const QString& id : event.otherMessageIds) ids << id.trimmed();
  ids.removeAll(QString());
  ids.removeDuplicates();
  // A message without ids adds an empty list, so that one list stands for one counted message.
  // Lists can be fewer than the count, for instance when the count came from the box, but
  // _trimCounted keeps them from being more.
  _countedUnread[chatId].push_back(ids);
  _trimCounted(chatId);
  if (open) {
    // The open chat has unread messages again, so it loses its read state; otherwise _reconcile
    // could still treat it as just read and ignore the server's count.
    _fullyRead.erase(chatId);
    _fullyReadAt.erase(chatId);
  }
  _schedulePersist();
  // A missed call raises the count but gets no message notification from here.
  if (!callSummary) {
    _scheduleNotification(chatId, PendingNotification{event.senderName, text, event.messageId, event.clientMessageId,
                                                      event.messageSubtype, event.senderId, event.senderSlotId,
                                                      event.senderAvatarUrl, event.chatAvatarUrl, _clock.nowUtc()});
  }
  Q_EMIT changed();
}

void UnreadCountService::_trimCounted(int64_t chatId) {
  const auto counted = _countedUnread.find(chatId);
  if (counted == _countedUnread.end()) return;
  // Drops the oldest lists first, so those left belong to the newest messages. With a count of 2
  // and three lists, the first one goes; with a count of 0 the whole entry goes.
  const size_t count = static_cast<size_t>(std::max(0, getUnreadForChat(chatId)));
  while (counted->second.size() > count) counted->second.pop_front();
  if (counted->second.empty()) _countedUnread.erase(counted);
}

void UnreadCountService::onMessageDeleted(int64_t chatId, const QStringList& messageIds) {
  const auto counted = _countedUnread.find(chatId);
  if (counted == _countedUnread.end()) return;
  // True when any of the given ids, trimmed and not blank, is among the ids of one counted
  // message. A list without ids therefore matches nothing.
  const auto names = [&messageIds](const QStringList& ids) {
    return std::any_of(messageIds.begin(), messageIds.end(),
                       [&ids](const QString& id) { return !id.trimmed().isEmpty() && ids.contains(id.trimmed()); });
  };
  std::deque<QStringList>& messages = counted->second;
  // The ids are taken as names of one message, so at most one list is removed and the count falls
  // by one. A repeated deletion no longer finds the list and changes nothing, and neither does a
  // message that was not counted here.
  const auto deleted = std::find_if(messages.begin(), messages.end(), names);
  if (deleted == messages.end()) return;
  messages.erase(deleted);
  if (messages.empty()) _countedUnread.erase(counted);
  const int left = getUnreadForChat(chatId) - 1;
  if (left > 0) {
    _counts[chatId] = left;
  } else {
    // A count that reaches zero is erased with its growth time, so _persistNow removes both keys
    // from the box.
    _counts.erase(chatId);
    _lastGrowth.erase(chatId);
  }
  // What it said is not announced any more.
  if (const auto pending = _pending.find(chatId); pending != _pending.end()) {
    std::vector<PendingNotification>& records = pending->second;
    records.erase(std::remove_if(records.begin(), records.end(),
                                 [&](const PendingNotification& record) {
                                   return record.messageId && messageIds.contains(record.messageId->trimmed());
                                 }),
                  records.end());
  }
  _schedulePersist();
  Q_EMIT changed();
}

void UnreadCountService::_scheduleNotification(int64_t chatId, PendingNotification record) {
  // The user is looking at this chat, so nothing is queued. _onTimerFired tests the same condition
  // again, because the chat may be opened during the delay.
  if (_inForeground() && _openChat && *_openChat == chatId) return;
  _pending[chatId].push_back(std::move(record));
  // Each new message replaces the chat's timer, so the delay starts again and a burst ends in one
  // notification that covers all its records.
  if (auto it = _timers.find(chatId); it != _timers.end()) {
    it->second->stop();
    it->second->deleteLater();
    _timers.erase(it);
  }
  ClockTimer* timer = _clock.createTimer(this);
  timer->setSingleShot(true);
  connect(timer, &ClockTimer::timeout, this, [this, chatId] { _onTimerFired(chatId); });
  _timers[chatId] = timer;
  timer->start(kNotificationDelay);
}

void UnreadCountService::_onTimerFired(int64_t chatId) {
  std::vector<PendingNotification> records;
  if (auto it = _pending.find(chatId); it != _pending.end()) {
    // Taken out of the map before anything is shown, so messages that arrive while the
    // notification is being prepared form a new group with a timer of their own.
    records = std::move(it->second);
    _pending.erase(it);
  }
  if (auto it = _timers.find(chatId); it != _timers.end()) {
    it->second->deleteLater();
    _timers.erase(it);
  }
  // Empty when every waiting message was deleted meanwhile, since onMessageDeleted removes records
  // but leaves the timer running.
  if (records.empty()) return;
  if (_inForeground() && _openChat && *_openChat == chatId) return;
  _showGrouped(QPointer<UnreadCountService>(this), chatId, std::move(records));
}

QCoro::Task<bool> UnreadCountService::_isMuted(QPointer<UnreadCountService> self, int64_t chatId) {
  try {
    // Muting needs positive proof: without a cache, without the chat in it, or after an exception
    // the answer is false and the notification is shown.
    if (!self || !self->_localCache) co_return false;
    auto task = self->_localCache->getCachedChatsAsync();
    const std::optional<LocalCacheService::MessageList> chats = co_await task;
    if (!self || !chats) co_return false;
    for (const Json& chat : *chats) {
      if (!chat.is_object() || integerOf(chat.value("id", Json())) != chatId) continue;
      const std::optional<QDateTime> until = lenientTime(chat.value("muted_until", Json()));
      // The first entry with this id decides. A muted_until that is absent, unreadable or not
      // later than now means the chat is not muted.
      co_return until&&* until > self->_clock.nowUtc();
    }
  } catch (...) {
  }
  co_return false;
}

QCoro::Task<void> UnreadCountService::_showGrouped(QPointer<UnreadCountService> self, int64_t chatId,
                                                   std::vector<PendingNotification> records) {
  // Counted however it ends.
  struct Settled {
    QPointer<UnreadCountService> service;
    // Runs on every way out of the coroutine, early returns and exceptions included, and skips the
    // counter when the service is gone.
    ~Settled() {
      if (service) ++service->_notificationsSettled;
    }
  } settled{self};
  auto muting = _isMuted(self, chatId);
  const bool muted = co_await muting;
  if (!self || muted) co_return;
  Shown shown;
  if (records.size() == 1) {
    shown.title = records.front().senderName;
    shown.body = records.front().text;
  } else {
    // Senders are told apart by their shown name. Three messages from two names give the title "2
    // собеседников" and the body "3 новых сообщений"; three from one name keep that name as the
    // title.
    QSet<QString> senders;
    for (const auto& r : records) senders.insert(r.senderName);
    shown.title =
        senders.size() == 1 ? records.front().senderName : QStringLiteral("%1 собеседников").arg(senders.size());
    shown.body = QStringLiteral("%1 новых сообщений").arg(records.size());
  }
  // A group takes its pictures and sender from the newest message, as records are kept in order of
  // arrival.
  const PendingNotification& last = records.back();
  shown.senderId = last.senderId;
  shown.senderSlotId = last.senderSlotId;
  shown.senderAvatarUrl = last.senderAvatarUrl;
  shown.chatAvatarUrl = last.chatAvatarUrl;
  try {
    if (!self->_gateway) co_return;
    if (!self->_notificationsReady) {
      auto initializing = self->_gateway->ensureInitialized();
      co_await initializing;
      if (!self) co_return;
      // Set after the wait has succeeded, so a failed start is tried again with the next
      // notification.
      self->_notificationsReady = true;
    }
    auto attaching = _avatarAttachment(self, chatId, shown);
    const QString image = co_await attaching;
    // Fetching the picture may take seconds, so both the service and its gateway are checked again
    // before they are used.
    if (!self || !self->_gateway) co_return;
    // The chat id serves as the notification id, with the same cast as in _removeShown and
    // _removeShownAndWait, so opening or reading the chat cancels what was shown here.
    auto task = self->_gateway->show(static_cast<int>(chatId), shown.title, shown.body,
                                     QStringLiteral("chat:%1").arg(chatId), image);
    co_await task;
  } catch (...) {
    AppLogger::instance().e(QStringLiteral("❌ Ошибка показа уведомления"),
                            exceptionMessage(std::current_exception(), QStringLiteral("unknown error")));
  }
}

QString UnreadCountService::_resolveUrl(const QString& url) const {
  std::optional<QString> base;
  if (_api) base = _api->baseUrl();
  return FileUrlResolver(base).resolveRelative(url);
}

std::optional<QString> UnreadCountService::_avatarFromContacts(const std::optional<QString>& senderSlot,
                                                               int64_t senderId) const {
  const auto slot = normalizedSlot(senderSlot);
  // With neither a slot nor a positive user id there is nothing to compare, and the preferences
  // are not read.
  if (!slot && senderId <= 0) return std::nullopt;
  QStringList keys;
  for (const QString& key : _prefs.keys()) {
    if (key == QLatin1String("contacts_cache") || key.startsWith(QLatin1String("contacts_cache_"))) keys << key;
  }
  // Sorted so that, when several contact caches hold the same person, the same cache is searched
  // first each time.
  keys.sort();
  for (const QString& key : keys) {
    const std::optional<QString> raw = _prefs.getString(key);
    if (!raw || raw->trimmed().isEmpty()) continue;
    const std::optional<Json> list = parseJson(raw->toUtf8());
    if (!list || !list->is_array()) continue;
    for (const Json& contact : *list) {
      if (!contact.is_object()) continue;
      bool matches = false;
      if (slot) {
        for (const char* k : {"slot_id", "slotId", "id"}) {
          const QString v = jsonTextOrEmpty(contact.value(k, Json())).trimmed();
          if (v.isEmpty()) continue;
          // Only the first field that is not blank is compared. A contact whose slot_id differs is
          // not matched by its "id", though the user id below may still match it.
          matches = v.toUpper() == *slot;
          break;
        }
      }
      if (!matches && senderId > 0) {
        const Json& linked = contact.value("linked_user_id", Json());
        const Json& user = contact.contains("user_id") ? contact["user_id"] : contact.value("userId", Json());
        // The fallback when the slot did not match: either the linked user or the contact's own
        // user id may equal the sender.
        matches = safeInt(linked) == senderId || safeInt(user) == senderId;
      }
      if (!matches) continue;
      // The first picture field that is not blank is returned. A matching contact without a
      // picture does not end the search, so a later contact or cache may still supply one.
      for (const char* k : {"avatar_url", "avatarUrl", "avatar"}) {
        const QString v = jsonTextOrEmpty(contact.value(k, Json())).trimmed();
        if (!v.isEmpty()) return _resolveUrl(v);
      }
    }
  }
  return std::nullopt;
}

QCoro::Task<QString> UnreadCountService::_avatarAttachment(QPointer<UnreadCountService> self, int64_t chatId,
                                                           Shown shown) {
  if (!self) co_return QString();
  QString url;
  // The chat's own picture comes before the sender's, and the contacts are searched just when both
  // are blank. An empty result means the notification is shown without a picture.
  for (const auto& candidate : {shown.chatAvatarUrl, shown.senderAvatarUrl}) {
    if (candidate && !candidate->trimmed().isEmpty()) {
      url = self->_resolveUrl(candidate->trimmed());
      break;
    }
  }
  if (url.isEmpty()) {
    try {
      url = self->_avatarFromContacts(shown.senderSlotId, shown.senderId).value_or(QString());
    } catch (const std::exception& error) {
      AppLogger::instance().w(QStringLiteral("⚠️ Failed to resolve notification avatar from contacts: ") +
                              QString::fromUtf8(error.what()));
    }
  }
  const QUrl parsed(url);
  // A URL without a scheme is still relative after resolving and cannot be downloaded.
  if (url.isEmpty() || !parsed.isValid() || parsed.scheme().isEmpty()) co_return QString();
  QDir().mkpath(self->_avatarFolder);
  // The path is built before the download, because after that wait `self` is not checked or used
  // again.
  const QString path = self->_avatarFolder + QLatin1Char('/') + avatarFileName(chatId, url);
  // A file with content is reused without any request. The size is 0 for a missing file as well as
  // for an empty one, and both lead to a download.
  if (QFileInfo(path).size() > 0) co_return path;
  // Lives in the coroutine's frame, so the manager that owns the reply stays alive until the reply
  // has been read.
  QNetworkAccessManager http;
  QNetworkRequest request(parsed);
  request.setTransferTimeout(8000);
  QNetworkReply* reply = http.get(request);
  co_await reply;
  const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  const QByteArray body = reply->readAll();
  const QString error = reply->error() == QNetworkReply::NoError ? QString() : reply->errorString();
  reply->deleteLater();
  if (status >= 200 && status <= 299 && !body.isEmpty()) {
    QFile file(path);
    if (file.open(QIODevice::WriteOnly) && file.write(body) == body.size()) co_return path;
    // A partly written file must not stay: it has content, so the size test above would take it
    // for a finished copy next time.
    file.remove();
    AppLogger::instance().w(QStringLiteral("⚠️ Failed to download avatar attachment: ") + file.errorString());
    co_return QString();
  }
  AppLogger::instance().w(QStringLiteral("⚠️ Failed to download avatar attachment: ") +
                          (error.isEmpty() ? QStringLiteral("HTTP %1").arg(status) : error));
  co_return QString();
}

void UnreadCountService::_removeShown(int64_t chatId) {
  if (_gateway) _gateway->cancel(static_cast<int>(chatId));
}

QCoro::Task<void> UnreadCountService::_removeShownAndWait(int64_t chatId) {
  if (!_gateway) co_return;
  auto task = _gateway->cancel(static_cast<int>(chatId));
  co_await task;
}

void UnreadCountService::onChatOpened(int64_t chatId, const std::optional<QString>& slotId) {
  _openChat = chatId;
  _openChatSlot = normalizedSlot(slotId);
  if (!_inForeground()) {
    // In the background the chat is just noted, and its notification stays until the app resumes.
    // One chat can wait at a time, so a later one replaces it.
    _pendingClearChat = chatId;
    _pendingClearSlot = _openChatSlot;
    return;
  }
  _removeShown(chatId);
}

void UnreadCountService::onChatClosed() {
  _openChat.reset();
  _openChatSlot.reset();
}

void UnreadCountService::onChatClosed(int64_t chatId) {
  // A chat that closes after another was opened must not clear the newer one, hence the
  // comparison.
  if (_openChat == chatId) onChatClosed();
}

QCoro::Task<void> UnreadCountService::markChatAsFullyRead(int64_t chatId, std::optional<QString> slotId) {
  if (!_inForeground()) {
    // Reading is put off while the app is in the background: the count stays and the server is
    // told nothing until didChangeAppLifecycleState calls this again on resume.
    _pendingClearChat = chatId;
    _pendingClearSlot = normalizedSlot(slotId);
    _pendingFullyRead = true;
    co_return;
  }
  // Read already with nothing new: the server knows. A message taken as read in the open chat
  // since is new to the server, and its sender waits for the mark.
  if (_fullyRead[chatId] && !_counts.contains(chatId) && !_readUnmarked.contains(chatId)) co_return;
  // The local state is brought up to date before the first wait, so anything that runs meanwhile
  // already sees the chat as read, and a message arriving during the wait is counted on top of
  // zero.
  _readUnmarked.erase(chatId);
  _fullyRead[chatId] = true;
  _fullyReadAt[chatId] = _clock.nowUtc();
  const bool hadCount = _counts.erase(chatId) > 0;
  _lastGrowth.erase(chatId);
  _countedUnread.erase(chatId);
  QPointer<UnreadCountService> self(this);
  auto removing = _removeShownAndWait(chatId);
  co_await removing;
  if (!self) co_return;
  // Writes the counts as they are after the wait. It is called directly, so the box is up to date
  // before listeners hear of the change.
  _persistNow();
  if (hadCount) Q_EMIT changed();
  if (!_api) co_return;
  ++_readMarksSent;
  // Not awaited, so a slow or failing request does not delay the caller. The task holds its own
  // guarded pointer to the API and does not touch this service.
  _postReadMark(_api, chatId);
}

QCoro::Task<void> UnreadCountService::markChatAsRead(int64_t chatId, std::optional<QString> slotId) {
  // In the background both calls note the same chat as pending, and the second one adds that it is
  // fully read.
  onChatOpened(chatId, slotId);
  auto marking = markChatAsFullyRead(chatId, std::move(slotId));
  co_await marking;
}

QCoro::Task<void> UnreadCountService::_postReadMark(QPointer<ApiService> api, int64_t chatId) {
  try {
    if (!api) co_return;
    auto task = ChatEndpoints(*api).markRead(chatId);
    co_await task;
  } catch (...) {
    // Fire and forget: the next refresh brings the server's count back unless the chat was just read.
  }
}

void UnreadCountService::didChangeAppLifecycleState(AppLifecycleState state) {
  // Must be set before the rest, because markChatAsFullyRead asks _inForeground() and would
  // otherwise put the chat off once more.
  _state = state;
  if (state != AppLifecycleState::resumed || !_pendingClearChat) return;
  const int64_t chatId = *_pendingClearChat;
  const std::optional<QString> slot = _pendingClearSlot;
  const bool fullyRead = _pendingFullyRead;
  // Copied and cleared before use, so the work is done once and a later resume does not repeat it.
  _pendingClearChat.reset();
  _pendingClearSlot.reset();
  _pendingFullyRead = false;
  _removeShown(chatId);
  if (fullyRead) markChatAsFullyRead(chatId, slot);
}

platform::Box* UnreadCountService::_openBox() {
  if (!_store) throw AppException(QStringLiteral("the box store is not open"));
  const QString name = QString::fromLatin1(kBoxName);
  if (platform::Box* box = _store->openBox(name)) return box;
  const QString error = _store->lastError();
  // Just an error text that speaks of a lock earns the second attempt; any other failure is thrown
  // at once.
  if (!error.contains(QLatin1String("lock")) && !error.contains(QLatin1String("Resource temporarily unavailable")))
    throw AppException(error);
  // Another process holds the database: one more attempt after its busy wait. The stored counters
  // are never deleted for this; without the box the counters live in memory.
  AppLogger::instance().w(QStringLiteral("⚠️ unread_counts_cache is locked, one more attempt: ") + error);
  if (platform::Box* box = _store->openBox(name)) return box;
  throw AppException(_store->lastError());
}

void UnreadCountService::_load(platform::Box& box) {
  const QString prefix = QString::fromLatin1(kTimeKeyPrefix);
  for (const auto& [key, value] : box.entries()) {
    if (!value.is_number_integer()) continue;
    const int64_t n = value.get<int64_t>();
    bool ok = false;
    // The box holds two kinds of keys: a plain chat id with its count, and the time prefix plus
    // the chat id with the last growth in milliseconds. Chat 42 with three unread has the key "42"
    // with the value 3. Entries that are not integers or not positive are skipped.
    if (key.startsWith(prefix)) {
      const qlonglong chat = key.mid(prefix.size()).toLongLong(&ok);
      if (ok && n >= 1) _lastGrowth[chat] = QDateTime::fromMSecsSinceEpoch(n, Qt::UTC);
      continue;
    }
    const qlonglong chat = key.toLongLong(&ok);
    if (ok && n > 0) _counts[chat] = static_cast<int>(n);
  }
}

QCoro::Task<void> UnreadCountService::initStorage() {
  if (_storedLoaded) co_return;
  try {
    platform::Box* box = _openBox();
    _boxOpen = true;
    _load(*box);
    // Set only after the box was opened and read, so a failed start is tried again by the next
    // call. The error is logged and passed on; _reconcile swallows it and works in memory.
    _storedLoaded = true;
  } catch (...) {
    AppLogger::instance().e(QStringLiteral("❌ Ошибка инициализации хранилища непрочитанных"),
                            exceptionMessage(std::current_exception(), QStringLiteral("unknown error")));
    throw;
  }
  if (_gateway && !_notificationsReady) {
    QPointer<UnreadCountService> self(this);
    // The lambda captures nothing and takes the pointer as a parameter. A parameter is kept in the
    // coroutine's frame, while a capture would be gone with the lambda object after the first
    // suspension.
    auto start = [](QPointer<UnreadCountService> s) -> QCoro::Task<void> {
      try {
        if (!s || !s->_gateway) co_return;
        auto initializing = s->_gateway->ensureInitialized();
        co_await initializing;
        if (s) s->_notificationsReady = true;
      } catch (...) {
      }
    };
    // Started but not awaited, so a slow notification start does not hold back the stored counts.
    start(self);
  }
  Q_EMIT changed();
}

void UnreadCountService::_schedulePersist() {
  if (_persistQueued || !_boxOpen) return;
  _persistQueued = true;
  // Every message of one burst lands in the same write.
  QMetaObject::invokeMethod(
      this,
      [this] {
        // Cleared before the write, so a change made from now on can queue a write of its own.
        _persistQueued = false;
        _persistNow();
      },
      Qt::QueuedConnection);
}

void UnreadCountService::_persistNow() {
  if (!_boxOpen || !_store) return;
  platform::Box* box = _store->box(QString::fromLatin1(kBoxName));
  if (!box) return;
  // The full wanted content is built first and compared with the box, so just the differences are
  // written. With "7" at 2 in the box and a count of 3 for chat 7, "7" is put again; a chat that
  // was read has its count and time keys removed.
  std::map<QString, Json> wanted;
  for (const auto& [chat, count] : _counts) {
    if (count <= 0) continue;
    wanted[QString::number(chat)] = count;
    if (auto it = _lastGrowth.find(chat); it != _lastGrowth.end())
      wanted[QString::fromLatin1(kTimeKeyPrefix) + QString::number(chat)] =
          std::max<int64_t>(1, it->second.toMSecsSinceEpoch());
  }
  std::vector<std::pair<QString, Json>> puts;
  QStringList removes;
  for (const auto& [key, value] : wanted) {
    const auto it = box->entries().find(key);
    if (it == box->entries().end() || it->second != value) puts.emplace_back(key, value);
  }
  for (const auto& [key, value] : box->entries()) {
    if (!wanted.contains(key)) removes << key;
  }
  // Nothing differs, so no write is made and the write counter does not move.
  if (puts.empty() && removes.isEmpty()) return;
  // One transaction: a crash leaves the previous counters or the new ones, never an empty box.
  ++_boxWrites;
  if (!box->update(puts, removes))
    AppLogger::instance().w(QStringLiteral("⚠️ Ошибка сохранения непрочитанных: ") +
                            _store->lastError());
}

QCoro::Task<void> UnreadCountService::initialize(Json chats) { return _reconcile(serverCountsOf(chats)); }

std::map<int64_t, int> UnreadCountService::serverCountsOf(const Json& chats) {
  std::map<int64_t, int> server;
  if (!chats.is_array()) return server;
  for (const Json& chat : chats) {
    if (!chat.is_object()) continue;
    const std::optional<int64_t> id = integerOf(chat.value("id", Json()));
    if (!id) continue;
    // A chat without a readable count is entered with 0. That differs from a chat missing in the
    // map: _reconcile can keep a higher local count for the first, but not for the second.
    server[*id] = static_cast<int>(safeInt(chat.value("unread_count", Json())).value_or(0));
  }
  return server;
}

QCoro::Task<void> UnreadCountService::_reconcile(std::map<int64_t, int> server) {
  QPointer<UnreadCountService> self(this);
  try {
    auto loading = initStorage();
    co_await loading;
  } catch (...) {
    // Logged by `initStorage`; the reconciliation goes on in memory.
  }
  if (!self) co_return;
  const QDateTime now = _clock.nowUtc();
  // True for a short time after the chat was read here. A server count from that window may be
  // older than the read mark, so taking it over would bring the unread badge back.
  auto isProtected = [&](int64_t chat) {
    const auto read = _fullyRead.find(chat);
    const auto at = _fullyReadAt.find(chat);
    return read != _fullyRead.end() && read->second && at != _fullyReadAt.end() &&
           at->second.msecsTo(now) < kProtectedAfterReadMs;
  };
  std::map<int64_t, int> next;
  for (const auto& [chat, count] : server) {
    if (count > 0 && !isProtected(chat)) next[chat] = count;
  }
  // A higher local count stays only if it grew recently, as the server may not have counted that
  // message yet. With 2 on the server and 3 here, growth within kLocalGrowthWinsMs keeps 3, and
  // older growth gives 2. A chat the server did not list loses its local count.
  for (const auto& [chat, local] : _counts) {
    const auto s = server.find(chat);
    if (s == server.end() || isProtected(chat)) continue;
    const auto growth = _lastGrowth.find(chat);
    if (local > s->second && growth != _lastGrowth.end() && growth->second.msecsTo(now) <= kLocalGrowthWinsMs)
      next[chat] = local;
  }
  _counts = std::move(next);
  // Growth times are kept just for chats that still have a count; the others would serve no later
  // comparison.
  for (auto it = _lastGrowth.begin(); it != _lastGrowth.end();) {
    it = _counts.contains(it->first) ? std::next(it) : _lastGrowth.erase(it);
  }
  // A count the server's replaced still has the newest of the messages counted here among its
  // unread, as many as it counts.
  std::vector<int64_t> countedChats;
  // The ids are copied first, because _trimCounted may erase the chat from `_countedUnread` and
  // that would break a loop running over the map itself.
  for (const auto& [chat, ids] : _countedUnread) countedChats.push_back(chat);
  for (const int64_t chat : countedChats) _trimCounted(chat);
  _persistNow();
  Q_EMIT changed();
  _initialized = true;
}

QCoro::Task<void> UnreadCountService::refresh() {
  // One refresh at a time: a call made while another is waiting returns at once without a request
  // of its own.
  if (!_api || _refreshing) co_return;
  _refreshing = true;
  QPointer<UnreadCountService> self(this);
  try {
    using namespace std::chrono_literals;
    auto task = ChatEndpoints(*_api).chatsCoalescedShared(3s, 12s);
    std::shared_ptr<const Json> response = co_await task;
    if (!self) co_return;
    // Only the counts are read, and the answer is let go before anything waits: the chat list
    // shares it, and takes it whole once nobody else holds it.
    std::map<int64_t, int> server;
    if (response && response->is_object()) {
      if (const auto chats = response->find("chats"); chats != response->end()) server = serverCountsOf(*chats);
    }
    response.reset();
    auto reconciling = _reconcile(std::move(server));
    co_await reconciling;
  } catch (...) {
    AppLogger::instance().e(QStringLiteral("❌ Ошибка загрузки непрочитанных"),
                            exceptionMessage(std::current_exception(), QStringLiteral("unknown error")));
  }
  // Reached after success and after a caught error alike, so a failed refresh does not block the
  // next one.
  if (self) _refreshing = false;
}

}  // namespace tamrix
