/*
 * Keeps an open conversation that mirrors a Telegram channel up to date. A repeating tick
 * refetches the chat's metadata, reloads the latest messages when a running sync turns idle, and
 * starts an import when the last sync is old enough; an import can also be asked for by hand.
 * Ticks and imports are coroutines that hold this object and the screen state through QPointer and
 * test both after a suspension, since either may be gone by then. Two in-flight flags turn away
 * overlapping work, and the last seen status is remembered to notice a finished run.
 */
#include "features/conversation/screen_state/telegram_channel_sync.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "features/conversation/screen_state/chat_conversation_screen_state.h"
#include "logging/logger.h"
#include "services/notifications/app_notification_service.h"
#include "utils/map_readers.h"
#include "utils/type_helpers.h"

#include <QSet>

namespace tamrix {

namespace {

// Makes statuses and types comparable: " Running " becomes "running", while an absent or blank
// text becomes an empty one.
QString key(const std::optional<QString>& text) { return text.value_or(QString()).trimmed().toLower(); }

// Reads a count sent as an integer or as text: 3 and " 3 " both give 3. A missing field, a
// fraction, other text or a reply that is not an object gives 0, so a malformed reply counts as no
// changes instead of throwing.
int countOf(const Json& reply, const char* name) {
  if (!reply.is_object() || !reply.contains(name)) return 0;
  const Json& value = reply[name];
  if (value.is_number_integer()) return static_cast<int>(value.get<int64_t>());
  if (value.is_string()) {
    bool ok = false;
    const int parsed = toQString(value.get<std::string>()).trimmed().toInt(&ok);
    if (ok) return parsed;
  }
  return 0;
}

}  // namespace

TelegramChannelSync::TelegramChannelSync(ChatConversationScreenState& state, Clock& clock, QObject* parent)
    : QObject(parent), _state(state), _clock(clock) {}

TelegramChannelSync::~TelegramChannelSync() { stopLoop(); }

bool TelegramChannelSync::_alive() const { return !_state.isDisposed(); }

bool TelegramChannelSync::isTelegramChannel(const std::optional<QString>& chatType,
                                            const std::optional<QString>& sourceType) {
  const QString type = key(chatType);
  return (type == QLatin1String("channel") || type == QLatin1String("external_channel")) &&
         key(sourceType) == QLatin1String("telegram");
}

bool TelegramChannelSync::isTelegramChannelRuntime() const {
  // The type from the fetched metadata wins; until it is known, the type the conversation was
  // opened with is used.
  const std::optional<QString> type = _state.metaChatType() ? _state.metaChatType() : _state.params().type;
  return isTelegramChannel(type, _state.sourceType());
}

std::optional<QDateTime> TelegramChannelSync::parseDateTimeSafe(const std::optional<QString>& text) {
  if (!text || text->trimmed().isEmpty()) return std::nullopt;
  // The form with milliseconds is tried first and the plain ISO form second, as servers may send
  // either.
  QDateTime parsed = QDateTime::fromString(text->trimmed(), Qt::ISODateWithMs);
  if (!parsed.isValid()) parsed = QDateTime::fromString(text->trimmed(), Qt::ISODate);
  if (!parsed.isValid()) return std::nullopt;
  return parsed;
}

TelegramSyncBannerVM TelegramChannelSync::bannerFor(const std::optional<QString>& sourceType,
                                                    const std::optional<QString>& syncStatus,
                                                    const std::optional<QString>& lastError,
                                                    const std::optional<QString>& lastSyncedAt) {
  TelegramSyncBannerVM vm;
  const QString status = key(syncStatus);
  // An idle or unknown status, or another source, has nothing to report, so the banner goes back
  // untouched.
  if (key(sourceType) != QLatin1String("telegram") || status.isEmpty() || status == QLatin1String("idle")) return vm;
  vm.visible = true;
  if (status == QLatin1String("running")) {
    vm.running = true;
    vm.line = QStringLiteral("Синхронизация Telegram...");
    return vm;
  }
  // A status without wording of its own is shown in its normalised form, so " Queued" ends the
  // line as "queued".
  vm.line = status == QLatin1String("failed") ? QStringLiteral("Ошибка синхронизации Telegram")
                                              : QStringLiteral("Статус Telegram: ") + status;
  // The error takes precedence over the time of the last sync, whatever the status is.
  if (lastError && !lastError->isEmpty()) {
    vm.detail = *lastError;
  } else if (lastSyncedAt && !lastSyncedAt->isEmpty()) {
    vm.detail = *lastSyncedAt;
  }
  return vm;
}

TelegramSyncBannerVM TelegramChannelSync::banner() const {
  return bannerFor(_state.sourceType(), _state.syncStatus(), _state.lastError(), _state.lastSyncedAt());
}

// Names only the counts above zero: 2 and 0 give "Telegram обновлён (новых: 2)". With neither
// above zero there is no text, and the caller must not dereference the result.
std::optional<QString> TelegramChannelSync::changesToast(int imported, int updated) {
  QStringList parts;
  if (imported > 0) parts << QStringLiteral("новых: ") + QString::number(imported);
  if (updated > 0) parts << QStringLiteral("обновлено: ") + QString::number(updated);
  if (parts.isEmpty()) return std::nullopt;
  return QStringLiteral("Telegram обновлён (") + parts.join(QStringLiteral(", ")) + QLatin1Char(')');
}

QString TelegramChannelSync::noChangesToast(int unchanged) {
  QString text = QStringLiteral("Новых постов нет");
  if (unchanged >= 1) text += QStringLiteral(" (") + QString::number(unchanged) + QStringLiteral(" без изменений)");
  return text;
}

// May be called repeatedly: a loop that runs is left alone, and one whose conversation is no
// longer a Telegram channel is stopped.
void TelegramChannelSync::ensureLoop() {
  if (!_alive()) return;
  if (!isTelegramChannelRuntime()) {
    stopLoop();
    return;
  }
  // Taken once, before the first tick, so that a sync already running when the loop starts is
  // recognised when it turns idle.
  if (!_syncStatusKey) _syncStatusKey = key(_state.syncStatus());
  if (_timer) return;
  _timer = _clock.createTimer(this);
  _timer->setSingleShot(false);
  connect(_timer, &ClockTimer::timeout, this, [this] { handleTick(); });
  _timer->start(kTickInterval);
  // One tick at once, not awaited.
  handleTick();
}

void TelegramChannelSync::stopLoop() {
  if (_timer) {
    _timer->stop();
    // Deleted later, not at once, because a tick can stop the loop from inside this timer's own
    // timeout signal.
    _timer->deleteLater();
    _timer = nullptr;
  }
  // Otherwise a loop restarted while an old tick is still suspended would have its first tick
  // turned away.
  _tickInFlight = false;
}

// The coroutine is static and takes a QPointer, which is copied into its frame. A member coroutine
// would hold a bare `this` that could dangle after a suspension.
QCoro::Task<void> TelegramChannelSync::handleTick() { return _tick(this); }

QCoro::Task<void> TelegramChannelSync::runImport(bool manual) { return _import(this, manual); }

QCoro::Task<void> TelegramChannelSync::_tick(QPointer<TelegramChannelSync> self) {
  // A tick that comes while another is suspended is dropped, not queued; the timer brings the next
  // one.
  if (!self || !self->_alive() || self->_tickInFlight) co_return;
  if (!self->isTelegramChannelRuntime()) {
    self->stopLoop();
    co_return;
  }
  self->_tickInFlight = true;
  QPointer<ChatConversationScreenState> state(&self->_state);
  try {
    auto fetching = state->fetchChatMetaBestEffort();
    co_await fetching;
    // The order matters: `_alive` reads the state through a reference, so the state pointer must
    // be tested first.
    if (!self || !state || !self->_alive() || !self->isTelegramChannelRuntime()) {
      if (self) self->_tickInFlight = false;
      co_return;
    }
    const QString status = key(state->syncStatus());
    // Must be computed before the stored status is overwritten on the next line. Only running to
    // idle counts as finished; running to failed reloads nothing.
    const bool finished = key(self->_syncStatusKey) == QLatin1String("running") && status == QLatin1String("idle");
    self->_syncStatusKey = status;
    QPointer<ChatController> controller(&state->controller());
    // The first settled status is handled once. Idle loads messages only into an empty timeline,
    // failed loads nothing, and any other status, such as running, leaves the step for a later
    // tick.
    if (!self->_initialSyncHandled) {
      if (status == QLatin1String("idle")) {
        self->_initialSyncHandled = true;
        if (controller && controller->timeline().messages().isEmpty()) {
          auto refreshing = controller->refreshLatest();
          co_await refreshing;
        }
      } else if (status == QLatin1String("failed")) {
        self->_initialSyncHandled = true;
      }
    } else if (finished && controller) {
      auto refreshing = controller->refreshLatest();
      co_await refreshing;
    }
    if (!self || !state || !self->_alive()) {
      if (self) self->_tickInFlight = false;
      co_return;
    }
    const QDateTime now = self->_clock.nowUtc();
    const std::optional<QDateTime> synced = parseDateTimeSafe(state->lastSyncedAt());
    // A missing or unreadable time counts as not recent, so an import may start. A time ahead of
    // the local clock gives a negative distance and counts as recent.
    const bool recent = synced && synced->msecsTo(now) < kRecentSync.count();
    // The spacing between automatic imports uses the monotonic reading, so a changed wall clock
    // neither blocks nor hastens them. The first one has no predecessor and is not held back by
    // it.
    const int64_t nowMs = self->_clock.monotonicMs();
    const bool spaced = !self->_lastAutoImportAt || nowMs - *self->_lastAutoImportAt >= kAutoImportInterval.count();
    if (!self->_importInFlight && status != QLatin1String("running") && !recent && spaced) {
      // Noted before the import runs, so an attempt that fails or finds no reachable server also
      // uses up the interval instead of being repeated on every tick.
      self->_lastAutoImportAt = nowMs;
      auto importing = _import(self, false);
      co_await importing;
    }
  } catch (...) {
    // A failed tick is only logged. The timer keeps running, so the next tick tries again.
    AppLogger::instance().w(QStringLiteral("⚠️ Telegram auto-sync tick error: ") +
                            exceptionMessage(std::current_exception(), QStringLiteral("unknown")));
  }
  // Reached after success and after an exception alike; the early returns above clear the flag
  // themselves.
  if (self) self->_tickInFlight = false;
}

QCoro::Task<void> TelegramChannelSync::_import(QPointer<TelegramChannelSync> self, bool manual) {
  if (!self || !self->_alive()) co_return;
  QPointer<ChatConversationScreenState> state(&self->_state);
  // An import by hand may come before any tick has fetched the metadata, so the source is looked
  // up here when it is still missing.
  if (!state->sourceRef() || !state->sourceType()) {
    auto fetching = state->fetchChatMetaBestEffort();
    co_await fetching;
    if (!self || !state || !self->_alive()) co_return;
  }
  const QString ref = state->sourceRef().value_or(QString()).trimmed();
  // The in-flight flag is tested after the fetch, and nothing suspends between this test and
  // setting the flag. Two calls that both waited for metadata therefore cannot both go on to post.
  if (!self->isTelegramChannelRuntime() || ref.isEmpty() || self->_importInFlight) co_return;
  // The local shared pointer lives in the coroutine's frame and keeps the server object alive
  // while the request is awaited.
  std::shared_ptr<ConversationServer> server = state->ports().server;
  if (!server || !server->reachable()) co_return;
  self->_importInFlight = true;
  const int64_t chatId = state->params().chatId;
  try {
    Json body = Json{{"channel_ref", toStd(ref)}, {"limit", kImportLimit}};
    auto posting = server->importTelegram(chatId, std::move(body));
    const Json reply = co_await posting;
    if (!self || !state || !self->_alive()) {
      if (self) self->_importInFlight = false;
      co_return;
    }
    const int imported = countOf(reply, "imported_count");
    const int updated = countOf(reply, "updated_count");
    const int unchanged = countOf(reply, "unchanged_count");
    Json changed = Json::array();
    if (reply.is_object() && reply.contains("changed_messages") && reply["changed_messages"].is_array()) {
      for (const Json& map : reply["changed_messages"]) {
        // Entries that are not objects are dropped, so the controller receives a list of objects
        // only.
        if (map.is_object()) changed.push_back(map);
      }
    }
    QSet<QString> changedIds;
    if (reply.is_object() && reply.contains("updated") && reply["updated"].is_array()) {
      for (const Json& entry : reply["updated"]) {
        if (!entry.is_object()) continue;
        // Takes the first of the three names that yields a text, so an entry contributes at most
        // one id. A blank one ends the search without adding anything.
        for (const char* name : {"tmx_message_id", "message_id", "id"}) {
          const std::optional<QString> id = mapread::textForm(mapread::present(entry, name));
          if (!id) continue;
          if (!id->trimmed().isEmpty()) changedIds.insert(id->trimmed());
          break;
        }
      }
    }
    const std::optional<QString> status = mapread::textForm(mapread::present(reply, "sync_status"));
    state->applySyncMeta(status, mapread::textForm(mapread::present(reply, "last_synced_at")),
                         mapread::textForm(mapread::present(reply, "last_error")));
    // Remembered as if a tick had seen it: when the reply says running, a later tick that reads
    // idle recognises the end of that run and reloads the messages.
    self->_syncStatusKey = key(status);
    // `value` throws on JSON that is not an object, and `get` on a value that is not a boolean, so
    // both are tested before use.
    const Json already = reply.is_object() ? reply.value("already_running", Json(false)) : Json(false);
    if (already.is_boolean() && already.get<bool>()) {
      if (manual) AppNotificationService::info(QStringLiteral("Синхронизация Telegram уже выполняется"));
    } else if (imported > 0 || updated > 0) {
      // This import brings the messages itself, so the tick's first-sync step has nothing left to
      // do.
      self->_initialSyncHandled = true;
      QPointer<ChatController> controller(&state->controller());
      // Messages sent with the reply are applied directly; when the reply has only counts, the
      // latest ones are loaded instead.
      if (!changed.empty()) {
        if (controller) controller->applyImportedMessageMaps(changed, changedIds);
      } else if (controller) {
        auto refreshing = controller->refreshLatest();
        co_await refreshing;
      }
      // The dereference holds because this branch requires a count above zero, for which
      // `changesToast` gives a text. Imports started by a tick show no toast.
      if (self && state && self->_alive() && manual) AppNotificationService::success(*changesToast(imported, updated));
    } else if (manual) {
      AppNotificationService::info(noChangesToast(unchanged));
    }
  } catch (...) {
    const QString error = exceptionMessage(std::current_exception(), QStringLiteral("unknown"));
    AppLogger::instance().w(QStringLiteral("⚠️ Telegram import refresh error: ") + error);
    // The user hears of a failure only after asking for the import; an automatic one leaves just
    // the log entry.
    if (manual && self && self->_alive()) {
      AppNotificationService::error(QStringLiteral("Не удалось обновить Telegram-канал: ") + error);
    }
  }
  if (self) self->_importInFlight = false;
}

}  // namespace tamrix
