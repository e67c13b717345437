/*
 * Pages through the messages a bot has sent and derives the labels of a card. load() and
 * loadMore() set their flag, emit changed() and start a coroutine; both go through _fetch(), which
 * checks the answer and hands back a Page or throws. The first page replaces the list and later
 * ones are appended, each bringing the cursor for the next. The generation passed along lets a
 * returning coroutine see whether a newer load() has taken over.
 */
#include "features/bots/controllers/bot_sent_messages_controller.h"

#include "core/errors/app_exception.h"
#include "features/bots/controllers/bot_times.h"
#include "features/bots/data/bots_api.h"
#include "utils/map_readers.h"

#include <QPointer>

namespace tamrix {

BotSentMessagesController::BotSentMessagesController(BotsApi* api, QString botId, QObject* parent)
    : QObject(parent), _api(api), _botId(std::move(botId)) {}

// Static and fed by value: the coroutine frame owns botId and before, so a fetch in flight never
// reads the controller, which may be gone by then.
QCoro::Task<BotSentMessagesController::Page> BotSentMessagesController::_fetch(BotsApi* api, QString botId,
                                                                              std::optional<QString> before) {
  if (!api) throw AppException(QStringLiteral("Сервер недоступен"));
  const Json answer = co_await api->sentMessages(botId, before);
  Page page;
  if (answer.is_object()) {
    // An absent "messages" is an empty page, but one that is present and no array, null included,
    // is an error.
    if (const auto it = answer.find("messages"); it != answer.end()) {
      if (!it->is_array()) throw AppException(QStringLiteral("Некорректный ответ сервера: messages"));
      for (const Json& element : *it) {
        if (element.is_object()) page.messages.append(element);
      }
    }
    // Without nextCursor the cursor is empty, which removes the footer and makes loadMore() return
    // at once.
    page.cursor = mapread::textAt(answer, "nextCursor");
  }
  co_return page;
}

void BotSentMessagesController::load() {
  ++_generation;
  _loading = true;
  // A load-more of the previous generation no longer holds the footer.
  _loadingMore = false;
  _failed = false;
  _error.clear();
  Q_EMIT changed();
  _loadFirst(_generation);
}

QCoro::Task<void> BotSentMessagesController::_loadFirst(int generation) {
  QPointer<BotSentMessagesController> self(this);
  std::optional<Page> page;
  QString failure;
  try {
    Page fetched = co_await _fetch(_api, _botId, std::nullopt);
    page = std::move(fetched);
  } catch (...) {
    failure = exceptionMessage(std::current_exception(), QStringLiteral("Ошибка"));
  }
  if (!self || self->_closed || self->_generation != generation) co_return;
  if (page) {
    self->_messages = page->messages;
    self->_cursor = page->cursor;
  } else {
    self->_failed = true;
    self->_error = failure;
  }
  self->_loading = false;
  Q_EMIT self->changed();
}

void BotSentMessagesController::loadMore() {
  // _loading blocks paging during a refresh, when _cursor still belongs to the old list.
  if (!_cursor || _loadingMore || _loading || _closed) return;
  _loadingMore = true;
  Q_EMIT changed();
  _loadNext(_generation, *_cursor);
}

QCoro::Task<void> BotSentMessagesController::_loadNext(int generation, QString cursor) {
  QPointer<BotSentMessagesController> self(this);
  std::optional<Page> page;
  try {
    Page fetched = co_await _fetch(_api, _botId, cursor);
    page = std::move(fetched);
  } catch (...) {
    // Silent: the footer button offers the next try.
  }
  // A dropped page must not clear _loadingMore: load() has already done so, and the flag may now
  // belong to a newer request.
  if (!self || self->_closed || self->_generation != generation) co_return;
  // After a failure _cursor is unchanged, so the next try asks for the same page.
  if (page) {
    self->_messages.append(page->messages);
    self->_cursor = page->cursor;
  }
  self->_loadingMore = false;
  Q_EMIT self->changed();
}

BotSentMessagesController::Body BotSentMessagesController::body() const {
  if (_loading) return Body::loading;
  if (_failed) return Body::error;
  return _messages.isEmpty() ? Body::empty : Body::list;
}

QString BotSentMessagesController::chatLabel(const Json& message) {
  // An empty or non-string title falls through to a label made of type and id, such as "Группа ·
  // id 42"; an unknown type gives "Чат" instead.
  if (const auto it = message.find("chat_title"); it != message.end() && it->is_string()) {
    const QString title = toQString(it->get<std::string>());
    if (!title.isEmpty()) return title;
  }
  const QString id = mapread::textAt(message, "chat_id").value_or(QStringLiteral("null"));
  const QString type = mapread::textAt(message, "chat_type").value_or(QString());
  if (type == QLatin1String("direct")) return QStringLiteral("Личный чат · id ") + id;
  if (type == QLatin1String("group")) return QStringLiteral("Группа · id ") + id;
  if (type == QLatin1String("channel")) return QStringLiteral("Канал · id ") + id;
  return QStringLiteral("Чат · id ") + id;
}

QString BotSentMessagesController::cardText(const Json& message) {
  if (auto preview = mapread::textAt(message, "text_preview")) return *preview;
  return mapread::textAt(message, "text").value_or(QString());
}

QString BotSentMessagesController::fullText(const Json& message) {
  return mapread::textAt(message, "text").value_or(QStringLiteral("(empty)"));
}

QString BotSentMessagesController::copyText(const Json& message) {
  return mapread::textAt(message, "text").value_or(QString());
}

bool BotSentMessagesController::isFormatted(const Json& message) {
  const auto it = message.find("entities");
  return it != message.end() && it->is_array() && !it->empty();
}

bool BotSentMessagesController::hasKeyboard(const Json& message) {
  // Any non-null value counts, even an empty object.
  const auto it = message.find("reply_markup");
  return it != message.end() && !it->is_null();
}

QString BotSentMessagesController::timeText(const Json& message, const QDateTime& now) {
  // A missing created_at is passed on as the empty text, for which shortFormOf returns the empty
  // text.
  return BotTimes::shortFormOf(mapread::textAt(message, "created_at").value_or(QString()), now, false);
}

}  // namespace tamrix
