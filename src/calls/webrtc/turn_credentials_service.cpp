/*
 * Fetches TURN credentials over the API and serves them from memory while they are fresh.
 * getCredentials answers from the cache or starts _fetch through the single-flight guard; _fetch
 * posts the request, has the answer parsed by fromResponse, then stores the bundle together with
 * the time until which it may be reused. Parsing is lenient about single fields, but an answer
 * that is not an object counts as a failed request.
 */
#include "calls/webrtc/turn_credentials_service.h"

#include "core/clock.h"
#include "logging/leveled_logger.h"
#include "logging/logger.h"
#include "services/api/api_service.h"

#include <exception>
#include <functional>

namespace tamrix {
namespace {

const LeveledLogger& logger() {
  static const LeveledLogger log(QStringLiteral("TurnCredentialsService"));
  return log;
}

// A string gives its own text without quotes, null gives an empty one, and other values give their
// JSON form, so the number 42 reads "42".
QString asText(const Json& value) {
  if (value.is_null()) return {};
  if (value.is_string()) return toQString(value.get<std::string>());
  return toQString(value.dump());
}

QString errorText(const std::exception_ptr& error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
    return QStringLiteral("unknown error");
  }
}

}  // namespace

QStringList TurnCredentialsBundle::parseUrls(const Json& urls) {
  QStringList out;
  if (urls.is_string()) {
    const QString one = toQString(urls.get<std::string>());
    if (!one.isEmpty()) out.append(one);
  } else if (urls.is_array()) {
    for (const Json& item : urls) {
      const QString text = asText(item);
      if (!text.isEmpty()) out.append(text);
    }
  }
  return out;
}

TurnCredentialsBundle TurnCredentialsBundle::fromResponse(const Json& response) {
  TurnCredentialsBundle bundle;
  if (!response.is_object()) return bundle;
  if (auto it = response.find("urls"); it != response.end()) bundle.urls = parseUrls(*it);
  if (auto it = response.find("username"); it != response.end()) bundle.username = asText(*it);
  if (auto it = response.find("credential"); it != response.end()) bundle.credential = asText(*it);
  // The string "300" reads 300; a fraction such as 300.5 or a text such as "abc" leaves the
  // default in place.
  if (auto it = response.find("ttl"); it != response.end()) {
    if (it->is_number_integer()) {
      bundle.ttl = static_cast<int>(it->get<int64_t>());
    } else if (it->is_string()) {
      bool ok = false;
      const int parsed = toQString(it->get<std::string>()).toInt(&ok);
      if (ok) bundle.ttl = parsed;
    }
  }
  return bundle;
}

TurnCredentialsService::TurnCredentialsService(ApiService& api, Clock& clock, QObject* parent)
    : QObject(parent), _api(api), _clock(clock) {}

QCoro::Task<TurnCredentialsBundle> TurnCredentialsService::getCredentials(std::optional<qint64> chatId) {
  if (_cached && _clock.nowUtc() < _validUntil) {
    TurnCredentialsBundle cached = *_cached;
    co_return cached;
  }
  std::function<QCoro::Task<TurnCredentialsBundle>()> start = [self = QPointer(this), chatId] {
    return _fetch(self, chatId);
  };
  TurnCredentialsBundle bundle = co_await _inFlight.run(std::move(start));
  co_return bundle;
}

// Static, with its arguments by value, so the coroutine frame owns what it needs and does not lean
// on the lambda or on the service staying alive.
QCoro::Task<TurnCredentialsBundle> TurnCredentialsService::_fetch(QPointer<TurnCredentialsService> self,
                                                                  std::optional<qint64> chatId) {
  Json body = Json::object();
  if (chatId) body["chat_id"] = *chatId;
  std::exception_ptr failure;
  Json response;
  try {
    response = co_await self->_api.post(QStringLiteral("/webrtc/turn-credentials"), std::move(body));
    if (!response.is_object()) throw std::runtime_error("TURN credentials response is not a JSON object");
  } catch (...) {
    failure = std::current_exception();
  }
  // Rethrown before the cache is touched, so the waiting caller gets the error itself.
  if (failure) {
    AppLogger::instance().e(QStringLiteral("Не удалось получить TURN credentials"), errorText(failure));
    std::rethrow_exception(failure);
  }
  TurnCredentialsBundle bundle = TurnCredentialsBundle::fromResponse(response);
  // The service may have been destroyed during the request; the bundle is then still returned,
  // just not cached.
  if (self) {
    self->_cached = bundle;
    // A ttl of 60 keeps 55 s, 6 keeps 1 s and 5 keeps 5 s. With 0 or less the entry is already
    // stale, so the next call asks again.
    const int keep = bundle.ttl >= 6 ? bundle.ttl - 5 : bundle.ttl;
    self->_validUntil = self->_clock.nowUtc().addSecs(keep);
  }
  logger().info(
      QStringLiteral("TURN credentials обновлены: %1 url(s), ttl=%2s").arg(bundle.urls.size()).arg(bundle.ttl));
  co_return bundle;
}

}  // namespace tamrix
