/*
 * Carries JSON calls to the server: it builds address and headers, sends over QUIC when a policy
 * wants that and over HTTPS otherwise, and turns the answer into Json or a typed exception. Each
 * verb fills a RequestSpec for `_request`, which runs it through `_withNetworkRetry` and reports
 * the final failure; `_attempt` is one try. Requests answered 401 share one re-authentication and
 * are replayed once. Coroutines may outlive the service, so they check a QPointer after a wait
 * before using members. A request already handed to the connection is repeated only where the
 * repeat rule allows it.
 */
#include "services/api/api_service.h"

#include "config/api_config.h"
#include "core/background_pool.h"
#include "core/clock.h"
#include "core/errors/api_exceptions.h"
#include "core/errors/app_exception.h"
#include "core/reply_finished.h"
#include "logging/log_redactor.h"
#include "logging/logger.h"
#include "logging/logger_service.h"
#include "logging/remote_logger_service.h"
#include "services/api/api_network_error.h"
#include "services/api/one_shot_request_body.h"
#include "services/network/request_repeat_rule.h"
#include "services/urls/url_path_segment.h"

#include <QCoroFuture>
#include <QCoroSignal>
#include <QLocale>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QRegularExpression>
#include <QTimeZone>
#include <QUrl>
#include <QtConcurrent>

namespace tamrix {

// The shared outcome of one re-authentication, awaited by every 401 that arrives while it runs.
class ApiReauthFlight : public QObject {
  Q_OBJECT
public:
  // Set before the signal goes out. Look at it before waiting, because `finished` is not repeated
  // for a caller that comes late.
  bool done = false;
  // Meaningful once `done` is true; empty both when no token was obtained and when the wait ran
  // out.
  std::optional<QString> token;
  void complete(std::optional<QString> value) {
    // The first result stands: the handler and the starter's timeout both end up here, and a token
    // that arrives after the timeout is ignored.
    if (done) return;
    done = true;
    token = std::move(value);
    Q_EMIT finished();
  }
Q_SIGNALS:
  void finished();
};

namespace {

// Wakes an awaiting coroutine on the first of several signals.
class Wake : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
Q_SIGNALS:
  // `_reauthOnce` needs whichever comes first, outcome or timeout, while a wait takes one signal;
  // both are connected to this one.
  void woken();
};

LoggerService& log() { return LoggerService::instance(); }

bool isSuccess(int status) { return status >= 200 && status <= 299; }

// A bot's token comes back once in the answers of its creation, of a new token and of an
// integration token; none of them may reach a log line.
bool isBotTokenEndpoint(const QString& lower) {
  // The query is cut off first, so `/bots?x=1` matches like `/bots`. `/bots/42/regenerate-token`
  // matches too, `/bots/42` does not.
  const QString path = lower.section(QLatin1Char('?'), 0, 0);
  if (path == QLatin1String("/bots") || path == QLatin1String("/bots/")) return true;
  return path.startsWith(QLatin1String("/bots/")) &&
         (path.endsWith(QLatin1String("/regenerate-token")) || path.endsWith(QLatin1String("/integration-tokens")));
}

// Bodies of these endpoints carry keys, signatures or credentials: never previewed in a log line.
bool isSecretBearingEndpoint(const QString& endpoint) {
  // Lowercased once for all tests, `isBotTokenEndpoint` included, which expects it. The `contains`
  // tests are broad on purpose of coverage: any path with the letters `key` in it loses its
  // preview.
  const QString e = endpoint.toLower();
  return e.startsWith(QLatin1String("/auth/")) || e.startsWith(QLatin1String("/encryption/")) ||
         e.startsWith(QLatin1String("/e2e")) || e.startsWith(QLatin1String("/backup")) ||
         e.startsWith(QLatin1String("/device-link")) || e.startsWith(QLatin1String("/qr")) ||
         e.contains(QLatin1String("key")) || e.contains(QLatin1String("password")) || isBotTokenEndpoint(e);
}

QString preview(const Json& value, const QString& endpoint, int limit, bool ellipsisAlways) {
  const QString text = ApiService::logPreview(value, endpoint, limit);
  return ellipsisAlways && !text.endsWith(QLatin1String("...")) ? text + QStringLiteral("...") : text;
}

// Strings come out bare, without the quotes `dumpJson` would put around them, which messages and
// query values rely on.
QString textForm(const Json& value) {
  if (value.is_string()) return toQString(value.get<std::string>());
  if (value.is_object()) return AppLogger::dataText(value);
  return QString::fromUtf8(dumpJson(value));
}

// Zero passes too. Negative, null and unreadable values give nullopt, 2.7 gives 2, and the text
// "30" gives 30.
std::optional<int64_t> toPositiveInt(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_number_integer()) {
    const int64_t v = value.get<int64_t>();
    return v >= 0 ? std::optional(v) : std::nullopt;
  }
  if (value.is_number()) {
    const double d = value.get<double>();
    // The upper bound keeps the cast defined, since int64 ends near 9.22e18. NaN fails the first
    // comparison.
    return d >= 0 && d < 9.2e18 ? std::optional(static_cast<int64_t>(d)) : std::nullopt;
  }
  bool ok = false;
  const int64_t parsed = textForm(value).toLongLong(&ok);
  return ok && parsed >= 0 ? std::optional(parsed) : std::nullopt;
}

// Looks at `error.message`, then `error` itself, then the top-level `message`, and passes over
// blank texts. For {"error":{"code":5},"message":"x"} the printed `error` object wins over "x".
QString extractErrorMessage(const std::optional<Json>& decoded, const QString& fallback) {
  if (decoded && decoded->is_object()) {
    const Json& body = *decoded;
    if (auto it = body.find("error"); it != body.end()) {
      if (it->is_object()) {
        if (auto m = it->find("message"); m != it->end() && !m->is_null()) {
          const QString text = textForm(*m).trimmed();
          if (!text.isEmpty()) return text;
        }
      }
      if (!it->is_null()) {
        const QString text = textForm(*it).trimmed();
        if (!text.isEmpty()) return text;
      }
    }
    if (auto m = body.find("message"); m != body.end() && !m->is_null()) {
      const QString text = textForm(*m).trimmed();
      if (!text.isEmpty()) return text;
    }
    return fallback;
  }
  // A body that is not an object, such as a bare JSON string, is itself the message.
  if (decoded && !decoded->is_null()) {
    const QString text = textForm(*decoded).trimmed();
    if (!text.isEmpty()) return text;
  }
  return fallback;
}

QString stripApiPrefix(QString url) { return url.remove(QStringLiteral("/api/v1")); }

}  // namespace

ApiNetworkException apiNetworkError(QNetworkReply::NetworkError error, const QString& host, const QString& detail) {
  using K = ApiNetworkException::Kind;
  // Kind and wording both matter to what follows: `_rethrowFailure` goes by the exception type and
  // also searches the text for "TimeoutException". Codes not listed keep Qt's own description.
  switch (error) {
    case QNetworkReply::HostNotFoundError:
      return {K::socket, QStringLiteral("SocketException: Failed host lookup: '%1'").arg(host)};
    case QNetworkReply::ConnectionRefusedError:
      return {K::socket, QStringLiteral("SocketException: Connection refused (host: %1)").arg(host)};
    case QNetworkReply::RemoteHostClosedError:
      return {K::client, QStringLiteral("HttpException: Connection closed before full header was received")};
    case QNetworkReply::TimeoutError:
      return {K::timeout, QStringLiteral("TimeoutException: connection to %1 timed out").arg(host)};
    case QNetworkReply::SslHandshakeFailedError:
      return {
          K::socket,
          QStringLiteral("HandshakeException: Handshake error in client (CERTIFICATE_VERIFY_FAILED: %1)").arg(detail)};
    case QNetworkReply::TemporaryNetworkFailureError:
    case QNetworkReply::NetworkSessionFailedError:
      return {K::socket, QStringLiteral("SocketException: Network is unreachable (%1)").arg(detail)};
    default:
      return {K::client, QStringLiteral("ClientException: %1").arg(detail)};
  }
}

// The flag is shared because the lambdas belong to the reply while the waiting coroutine reads it
// after the end. Progress reports with zero bytes sent do not count as a hand-over.
std::shared_ptr<bool> watchRequestHandOver(QNetworkReply* reply) {
  auto handedOver = std::make_shared<bool>(false);
  QObject::connect(reply, &QNetworkReply::requestSent, reply, [handedOver] { *handedOver = true; });
  QObject::connect(reply, &QNetworkReply::uploadProgress, reply, [handedOver](qint64 sent, qint64) {
    if (sent > 0) *handedOver = true;
  });
  return handedOver;
}

ApiNetworkException afterHandOver(ApiNetworkException failure, bool handedOver, const QString& method,
                                  bool idempotent) {
  // Only ever withdraws `mayRepeat`. A failure before the hand-over, or of a request the rule lets
  // repeat, passes through unchanged.
  if (handedOver && !mayRepeatDeliveredRequest(method, idempotent)) failure.mayRepeat = false;
  return failure;
}

// ---- construction and settings ---------------------------------------------------------------

ApiService::ApiService(Options options, QObject* parent)
    : QObject(parent),
      _clock(options.clock ? *options.clock : Clock::system()),
      _http(new QNetworkAccessManager(this)),
      _baseUrl(ApiConfig::publicBaseUrl()),
      _connectivity(options.connectivityProvider) {
  // Goes through `setBaseUrl`, so its refusal applies here too; a refused address leaves the
  // public default in place and the constructor does not throw.
  if (options.baseUrl && !options.baseUrl->isEmpty()) setBaseUrl(*options.baseUrl);
  if (options.token && !options.token->isEmpty()) _token = options.token;
}

ApiService::~ApiService() {
  // A request still waiting for its reply would otherwise stay suspended for good once the
  // network manager deletes the reply: abort each, so every caller's coroutine resumes now with
  // "offline" and ends, instead of keeping its frame (and whatever it holds) for the process.
  _closing = true;
  const QList<QNetworkReply*> inFlight = _http->findChildren<QNetworkReply*>();
  for (QNetworkReply* reply : inFlight) {
    if (reply->isRunning()) reply->abort();
  }
}

// False leaves the current address and fallback state untouched. Plain http is accepted for
// loopback alone, because requests carry the bearer token in a header.
bool ApiService::setBaseUrl(const QString& url) {
  const QString next = ApiConfig::normalizePublicBaseUrl(stripApiPrefix(url));
  const QUrl parsed(next.trimmed());
  if (parsed.scheme().toLower() == QLatin1String("http") && !ApiConfig::isLoopbackHost(parsed.host())) {
    log().warning(QStringLiteral("⚠️ API Base URL отклонён (http только для loopback): ") + next);
    return false;
  }
  _baseUrl = next;
  // Index, step count and chain describe one base address and change together; -1 means its own
  // host. A leftover index would send requests for the new address to an alternative host picked
  // for the old one.
  _dnsFallbackIndex = -1;
  _dnsFallbackSteps = 0;
  _dnsFallbackChain = ApiConfig::buildDnsFallbackChainForBaseUrl(_baseUrl);
  log().info(QStringLiteral("🌐 API Base URL установлен: ") + _baseUrl);
  return true;
}

// Each change, even to the same token, forgets running and cached responses, so an answer fetched
// for one account is not served to another. The log gets the length, not the token.
void ApiService::setToken(const std::optional<QString>& token) {
  _token = token;
  _inFlight.clear();
  _responseCache.clear();
  if (!token) {
    log().info(QStringLiteral("🔑 API токен сброшен"));
  } else {
    log().info(QStringLiteral("🔑 API токен установлен (длина: %1)").arg(token->size()));
  }
}

void ApiService::setClientDeviceId(const std::optional<QString>& id) {
  // Blank is stored as absent, so `_buildHeaders` leaves the header out instead of sending an
  // empty one.
  const QString trimmed = id ? id->trimmed() : QString();
  _clientDeviceId = trimmed.isEmpty() ? std::nullopt : std::optional(trimmed);
}

// ---- URL, query and headers ------------------------------------------------------------------

QString ApiService::_resolveBaseUrl(const std::optional<QString>& baseUrlOverride,
                                    const std::optional<QString>& endpoint) const {
  QString url = baseUrlOverride ? stripApiPrefix(ApiConfig::normalizePublicBaseUrl(*baseUrlOverride)) : _baseUrl;
  if (endpoint && shouldDisableDnsFallbackForEndpoint(*endpoint)) {
    url = stripApiPrefix(ApiConfig::normalizeTlsSafeBaseUrl(url));
  }
  // An override names the server the caller wants, so host rotation does not apply to it.
  if (baseUrlOverride || _dnsFallbackIndex == -1) return url;
  QUrl parsed(url.trimmed());
  if (!parsed.isValid() || parsed.host().isEmpty()) return url;
  if (_dnsFallbackIndex >= 0 && _dnsFallbackIndex < _dnsFallbackChain.size()) {
    parsed.setHost(_dnsFallbackChain.at(_dnsFallbackIndex));
    return parsed.toString(QUrl::FullyEncoded);
  }
  return url;
}

// Null is sent as the word `null`, not left out, so callers must omit what they do not mean to
// send. Anything but a non-empty object gives an empty string, and `_attempt` then adds no
// question mark.
QString ApiService::encodeQuery(const Json& query) {
  if (!query.is_object() || query.empty()) return {};
  QStringList parts;
  for (const auto& [key, value] : query.items()) {
    const QString text = value.is_null() ? QStringLiteral("null") : textForm(value);
    // Values are percent-encoded, keys are not, so keys must be plain names: {"q":"a b"} gives
    // `q=a%20b`.
    parts.append(toQString(key) + QLatin1Char('=') + QString::fromLatin1(QUrl::toPercentEncoding(text, "!~*'()")));
  }
  return parts.join(QLatin1Char('&'));
}

std::optional<QString> ApiService::encodePathSegment(const QString& id) { return encodeUrlPathSegment(id); }

// Throws before any request is made when the id is refused; `encodePathSegment` is for callers
// that handle the refusal themselves.
QString ApiService::requirePathSegment(const QString& id) {
  std::optional<QString> segment = encodeUrlPathSegment(id);
  if (!segment) throw AppException(QStringLiteral("Некорректный идентификатор в адресе запроса"));
  return *segment;
}

ApiService::Headers ApiService::_buildHeaders(const Headers& extraHeaders) const {
  Headers headers{{QStringLiteral("Content-Type"), QStringLiteral("application/json")},
                  {QStringLiteral("X-Call-Routing-Capability"), kRoutingCapability}};
  if (_token) headers.append({QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *_token});
  if (_clientDeviceId) headers.append({QStringLiteral("X-Client-Device-Id"), *_clientDeviceId});
  for (const auto& [name, value] : extraHeaders) {
    bool replaced = false;
    for (auto& header : headers) {
      // Names are compared without case, so a caller's `authorization` replaces the bearer header
      // instead of travelling beside it as a second one.
      if (header.first.compare(name, Qt::CaseInsensitive) == 0) {
        header.second = value;
        replaced = true;
      }
    }
    if (!replaced) headers.append({name, value});
  }
  return headers;
}

// A snapshot for the QUIC policy: it holds copies, so a `setToken` during a wait does not alter
// the attempt under way.
ApiAttemptContext ApiService::_contextFor(const RequestSpec& outgoing, const QString& baseUrl) const {
  ApiAttemptContext context;
  context.method = outgoing.method;
  context.endpoint = outgoing.endpoint;
  context.baseUrl = baseUrl;
  context.token = _token;
  context.body = outgoing.body;
  context.query = outgoing.query;
  context.hasBaseUrlOverride = outgoing.baseUrlOverride.has_value();
  context.totalTimeout = outgoing.timeout;
  context.idempotent = outgoing.idempotent;
  return context;
}

// ---- verbs -----------------------------------------------------------------------------------

QCoro::Task<Json> ApiService::get(QString endpoint, GetOptions options) {
  RequestSpec outgoing;
  outgoing.method = QStringLiteral("GET");
  outgoing.endpoint = endpoint;
  outgoing.query = options.queryParams;
  outgoing.timeout = options.timeout;
  outgoing.baseUrlOverride = options.baseUrlOverride;
  outgoing.allowReauth = options.allowReauth;
  outgoing.headers = options.headers;
  // Reading twice changes nothing, so each GET asks for network retries; `post` leaves the choice
  // to its caller through `retryOnTimeout`.
  outgoing.retryNetwork = true;
  // A caller's own base address pins the host, so moving on to fallback hosts is ruled out.
  outgoing.allowDnsFallback = !options.baseUrlOverride && !shouldDisableDnsFallbackForEndpoint(endpoint);
  return _request(std::move(outgoing));
}

QCoro::Task<Json> ApiService::post(QString endpoint, Json body, PostOptions options) {
  RequestSpec outgoing;
  outgoing.method = QStringLiteral("POST");
  outgoing.endpoint = endpoint;
  outgoing.body = std::move(body);
  outgoing.timeout = options.timeout;
  outgoing.baseUrlOverride = options.baseUrlOverride;
  outgoing.allowReauth = options.allowReauth;
  outgoing.headers = options.headers;
  outgoing.retryNetwork = options.retryOnTimeout;
  // The caller's word that a repeat does no harm. It reaches `mayRepeatDeliveredRequest`, which
  // decides on the one-shot body and on `mayRepeat` after a failure.
  outgoing.idempotent = options.idempotent;
  outgoing.allowDnsFallback = !options.baseUrlOverride && !shouldDisableDnsFallbackForEndpoint(endpoint);
  return _request(std::move(outgoing));
}

QCoro::Task<Json> ApiService::patch(QString endpoint, Json body) {
  RequestSpec outgoing;
  outgoing.method = QStringLiteral("PATCH");
  outgoing.endpoint = endpoint;
  outgoing.body = std::move(body);
  outgoing.allowDnsFallback = !shouldDisableDnsFallbackForEndpoint(endpoint);
  return _request(std::move(outgoing));
}

QCoro::Task<Json> ApiService::del(QString endpoint, Json queryParams, std::chrono::milliseconds timeout) {
  RequestSpec outgoing;
  outgoing.method = QStringLiteral("DELETE");
  outgoing.endpoint = endpoint;
  outgoing.query = std::move(queryParams);
  outgoing.timeout = timeout;
  outgoing.allowDnsFallback = !shouldDisableDnsFallbackForEndpoint(endpoint);
  return _request(std::move(outgoing));
}

// The outer layer of a call: retries lie below it, so it logs and reports once, after the last
// try. A replay after a 401 enters here again, nested inside the first call.
QCoro::Task<Json> ApiService::_request(RequestSpec outgoing) {
  QPointer<ApiService> self(this);
  std::exception_ptr error;
  try {
    auto task = _withNetworkRetry(outgoing);
    Json value = co_await task;
    co_return value;
  } catch (...) {
    error = std::current_exception();
  }
  // The service was deleted during the wait. Nothing below may run then, as it uses members, so
  // the error leaves unchanged and unreported.
  if (isGone(self)) std::rethrow_exception(error);

  const QString text = errorText(error);
  log().error(QStringLiteral("❌ %1 %2 ошибка").arg(outgoing.method, outgoing.endpoint), text);
  Json extra = {{"endpoint", toStd(outgoing.endpoint)}};
  if (outgoing.method == QLatin1String("POST")) {
    Json keys = Json::array();
    // Field names alone are collected: the remote log tells which fields were sent, not what they
    // held.
    if (outgoing.body.is_object()) {
      for (const auto& [key, value] : outgoing.body.items()) keys.push_back(key);
    }
    extra["body_keys"] = keys;
  }
  remoteLogger().e(QStringLiteral("%1 %2 failed").arg(outgoing.method, outgoing.endpoint), text, std::nullopt, extra);

  // A failed GET or POST to an overridden address is not reported to the policy; PATCH and DELETE
  // failures are.
  const bool reportsStatus = outgoing.method == QLatin1String("PATCH") || outgoing.method == QLatin1String("DELETE") ||
                             !outgoing.baseUrlOverride;
  if (_quicPolicy && reportsStatus) {
    _quicPolicy->requestFailed(_contextFor(outgoing, _resolveBaseUrl(outgoing.baseUrlOverride, outgoing.endpoint)),
                               _failureSummary(text));
  }

  _rethrowFailure(error, text);
}

// Gives the policy a short, non-empty text: 180 characters and three dots at most, with a fixed
// word for a blank error.
QString ApiService::_failureSummary(const QString& text) {
  QString summary = text.trimmed();
  if (summary.isEmpty()) return QStringLiteral("unknown_error");
  if (summary.size() > 180) summary = summary.left(180) + QStringLiteral("...");
  return summary;
}

// Folds network failures into one offline exception, so callers need not know the kinds. The
// exception is rethrown locally just to learn its type; the text test also catches a timeout that
// arrives under another type.
void ApiService::_rethrowFailure(const std::exception_ptr& error, const QString& text) {
  bool network = text.contains(QLatin1String("TimeoutException"));
  try {
    std::rethrow_exception(error);
  } catch (const ApiNetworkException&) {
    network = true;
  } catch (...) {
  }
  if (network) {
    if (_connectivity) _connectivity->reportServerUnreachable();
    throw ApiServiceOfflineException();
  }
  // Anything else keeps its type and data, so a caller can still tell one failure from another.
  std::rethrow_exception(error);
}

QCoro::Task<Json> ApiService::_attempt(RequestSpec outgoing) {
  QPointer<ApiService> self(this);
  const QString base = _resolveBaseUrl(outgoing.baseUrlOverride, outgoing.endpoint);
  QString url = base + QStringLiteral("/api/v1") + outgoing.endpoint;
  // GET and DELETE carry `query` in the address; POST and PATCH carry a body instead.
  const bool hasQuery = outgoing.method == QLatin1String("GET") || outgoing.method == QLatin1String("DELETE");
  if (hasQuery) {
    const QString query = encodeQuery(outgoing.query);
    if (!query.isEmpty()) url += QLatin1Char('?') + query;
  }
  if (outgoing.method == QLatin1String("POST")) {
    log().debug(QStringLiteral("📤 POST запрос: %1, тело: %2")
                    .arg(LogRedactor::redactText(url), preview(outgoing.body, outgoing.endpoint, 100, false)));
  } else {
    log().debug(QStringLiteral("📤 %1 запрос: %2").arg(outgoing.method, LogRedactor::redactText(url)));
  }
  if (_connectivity) _connectivity->reportConnecting();
  // Monotonic time, so a change of the wall clock can neither stretch nor eat up the budget that
  // QUIC and HTTPS share.
  const int64_t startedAt = _clock.monotonicMs();

  const ApiAttemptContext context = _contextFor(outgoing, base);
  std::optional<ApiResponse> response;
  bool quicTried = false;
  // Declared outside the `if`: GCC 12 does not keep a variable declared in a condition alive
  // across a suspension, and this one is used after each wait below.
  std::shared_ptr<ApiQuicAttemptPolicy> policy = _quicPolicy;
  if (policy) {
    const bool tryQuic = co_await policy->shouldAttemptQuic(context);
    if (isGone(self)) throw ApiServiceOfflineException();
    if (tryQuic) {
      quicTried = true;
      QString failure;
      std::exception_ptr quicError;
      try {
        // The policy sets a separate time limit for QUIC; what this try really took is deducted
        // from the HTTPS timeout below.
        auto sending = policy->sendOverQuic(context, policy->quicAttemptTimeout(context));
        response = co_await sending;
      } catch (...) {
        quicError = std::current_exception();
        failure = errorText(quicError);
      }
      if (isGone(self)) throw ApiServiceOfflineException();
      // Three outcomes: an answer, an error the policy does not let HTTPS take over, which ends
      // the request, or one it does, which falls through to HTTPS with `response` still empty.
      if (response) {
        policy->attemptAnswered(context, true, true);
      } else if (!policy->mayFallBackToHttps(context, quicError)) {
        // The server may have acted on the request already: sending it again could do it twice.
        throw ApiNetworkException(
            ApiNetworkException::Kind::client,
            QStringLiteral("QUIC %1 %2 failed after it was sent: %3").arg(outgoing.method, outgoing.endpoint, failure),
            false);
      } else {
        log().warning(QStringLiteral("⚠️ QUIC API %1 fallback → HTTPS: %2 (%3)")
                          .arg(outgoing.method, outgoing.endpoint, failure));
        policy->quicFailed(context, failure);
      }
    }
  }

  if (!response) {
    std::chrono::milliseconds timeout = outgoing.timeout;
    if (quicTried) {
      // HTTPS gets what QUIC left over: of 15000 ms with 4000 spent, 11000 remain. With nothing
      // left the request ends as a timeout and is not sent again.
      timeout = outgoing.timeout - std::chrono::milliseconds(_clock.monotonicMs() - startedAt);
      if (timeout.count() <= 0) {
        throw ApiNetworkException(ApiNetworkException::Kind::timeout,
                                  QStringLiteral("TimeoutException: Request timeout budget exhausted after transport "
                                                 "fallback"));
      }
    }
    std::optional<QByteArray> body;
    if (outgoing.method == QLatin1String("POST") || outgoing.method == QLatin1String("PATCH"))
      body = dumpJson(outgoing.body);
    const Headers extra = (outgoing.method == QLatin1String("GET") || outgoing.method == QLatin1String("POST"))
                              ? outgoing.headers
                              : Headers{};
    const Headers headers = _buildHeaders(extra);
    response = co_await _sendHttps(outgoing.method, url, headers, body, timeout, outgoing.idempotent);
    if (isGone(self)) throw ApiServiceOfflineException();
    // Reached only after an HTTP answer, whatever its status, since `_sendHttps` throws otherwise;
    // a host that did not answer is therefore not reported as resolved.
    const bool callScoped = outgoing.baseUrlOverride.has_value();
    ApiConfig::reportResolvedHost(QUrl(base).host(), callScoped ? QStringLiteral("call_http") : QStringLiteral("http"),
                                  callScoped);
    if (_quicPolicy) _quicPolicy->attemptAnswered(context, false, quicTried);
  }

  const int64_t elapsed = _clock.monotonicMs() - startedAt;
  log().info(QStringLiteral("📥 %1 %2 → %3 (%4ms)")
                 .arg(outgoing.method, outgoing.endpoint)
                 .arg(response->statusCode)
                 .arg(elapsed));
  remoteLogger().logHttp(outgoing.method, outgoing.endpoint, response->statusCode, elapsed);
  // Response and spec are moved into the handler, so neither may be used after this line.
  auto handling = _handleResponseWithReauth(std::move(*response), std::move(outgoing));
  Json value = co_await handling;
  co_return value;
}

// Returns for any complete HTTP answer, 404 and 500 included, and throws only when there is none.
// Everything comes by value because the frame outlives the caller's expressions.
QCoro::Task<ApiResponse> ApiService::_sendHttps(QString method, QString url, Headers headers,
                                                std::optional<QByteArray> body, std::chrono::milliseconds timeout,
                                                bool idempotent) {
  QPointer<ApiService> self(this);
  // A caller resumed by the teardown's aborts may ask again: nothing new starts on a closing service.
  if (_closing) throw ApiServiceOfflineException();
  const QUrl target = QUrl::fromEncoded(url.toUtf8());
  QNetworkRequest request(target);
  for (const auto& [name, value] : headers) request.setRawHeader(name.toUtf8(), value.toUtf8());
  // Redirects are not followed, so the headers, bearer token included, go to the host chosen here
  // and nowhere else. A 3xx ends in `_handleDecoded` as a failed status.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);

  QNetworkReply* raw = nullptr;
  OneShotRequestBody* oneShot = nullptr;
  // Applies to a request with a body that must not be delivered twice, such as one the caller did
  // not mark as idempotent where the rule forbids repeats. Other bodies are passed as byte arrays,
  // which Qt can send again.
  if (body && !mayRepeatDeliveredRequest(method, idempotent)) {
    // Streamed as given, never buffered for a resend of the stack's own.
    request.setHeader(QNetworkRequest::ContentLengthHeader, body->size());
    // With buffering off, Qt relies on the Content-Length set above when the body device is
    // sequential.
    request.setAttribute(QNetworkRequest::DoNotBufferUploadDataAttribute, true);
    oneShot = new OneShotRequestBody(*body);
  }
  if (method == QLatin1String("GET")) {
    raw = _http->get(request);
  } else if (oneShot) {
    raw = _http->sendCustomRequest(request, method.toUtf8(), oneShot);
  } else if (method == QLatin1String("POST")) {
    raw = _http->post(request, body.value_or(QByteArray()));
  } else if (method == QLatin1String("DELETE")) {
    raw = _http->deleteResource(request);
  } else {
    raw = _http->sendCustomRequest(request, method.toUtf8(), body.value_or(QByteArray()));
  }
  // The reply reads from the device while sending, so the device must live exactly as long; as its
  // child it is also deleted with it.
  if (oneShot) oneShot->setParent(raw);
  // Deletion is deferred because this coroutine may be resumed from inside one of the reply's own
  // signals.
  std::unique_ptr<QNetworkReply, void (*)(QNetworkReply*)> reply(raw, [](QNetworkReply* r) { r->deleteLater(); });
  const std::shared_ptr<bool> handedOver = watchRequestHandOver(reply.get());

  // Tells the timer's abort from any other, as both end the reply as cancelled. Shared, since the
  // reply is deleted later and the lambda can outlive this frame.
  auto timedOut = std::make_shared<bool>(false);
  ClockTimer* timer = _clock.createTimer(reply.get());
  QObject::connect(timer, &ClockTimer::timeout, reply.get(), [timedOut, r = reply.get()] {
    *timedOut = true;
    r->abort();
  });
  // Limits the whole exchange up to the last byte of the body, not just the connecting.
  timer->start(timeout);
  ReplyFinished finishing{reply.get()};
  co_await finishing;
  if (isGone(self)) throw ApiServiceOfflineException();
  timer->stop();

  // Comes before the look at the reply's error, which would only say that the operation was
  // cancelled.
  if (*timedOut) {
    throw afterHandOver(
        ApiNetworkException(ApiNetworkException::Kind::timeout,
                            QStringLiteral("TimeoutException after %1 ms: no complete response").arg(timeout.count())),
        *handedOver, method, idempotent);
  }
  const QVariant status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute);
  // Errors below 200 are the connection's (socket, TLS, proxy): also when a head had arrived, the
  // response is incomplete. Higher codes only name the HTTP status, which the caller maps itself.
  const int error = reply->error();
  if (!status.isValid() || (error > 0 && error < 200)) {
    throw afterHandOver(apiNetworkError(reply->error(), target.host(), reply->errorString()), *handedOver, method,
                        idempotent);
  }

  ApiResponse response;
  response.statusCode = status.toInt();
  // Names are lowercased so that a lookup such as `retry-after` works however the server spells
  // them.
  for (const auto& [name, value] : reply->rawHeaderPairs()) response.headers.append({name.toLower(), value});
  response.body = reply->readAll();
  co_return response;
}

// ---- responses and re-authentication ---------------------------------------------------------

QCoro::Task<Json> ApiService::_handleResponseWithReauth(ApiResponse response, RequestSpec outgoing) {
  QPointer<ApiService> self(this);
  if (isSuccess(response.statusCode)) {
    if (_connectivity) {
      _connectivity->reportOnline();
      _connectivity->reportSessionOk();
    }
    auto decoding = _decodeBody(response.body);
    std::optional<Json> decoded = co_await decoding;
    if (isGone(self)) throw ApiServiceOfflineException();
    co_return _handleDecoded(response, outgoing.endpoint, std::move(decoded));
  }
  if (response.statusCode == 401) {
    // Leaving out `/auth/` means a handler that calls such an endpoint through this client and
    // gets a 401 does not wait on its own flight.
    if (outgoing.allowReauth && !outgoing.reauthenticated && _reauthHandler &&
        !outgoing.endpoint.startsWith(QLatin1String("/auth/"))) {
      if (_connectivity) _connectivity->reportSessionExpired();
      const std::optional<QString> token = co_await _reauthOnce();
      if (isGone(self)) throw ApiServiceOfflineException();
      if (token && !token->isEmpty()) {
        // Must precede the replay, because `_buildHeaders` reads the stored token when it sends.
        // Each caller that shared the flight sets the same value again.
        setToken(token);
        if (_connectivity) _connectivity->reportSessionOk();
        RequestSpec replay = outgoing;
        // Ends the cycle: a second 401 on the replay skips re-authentication and goes on to the
        // error path.
        replay.reauthenticated = true;
        auto replaying = _request(std::move(replay));
        Json value = co_await replaying;
        co_return value;
      }
    }
    if (_connectivity) _connectivity->reportSessionExpired();
  }
  // A 401 that was not replayed becomes an ApiHttpException here, like other failed statuses.
  co_return _handleResponse(response, outgoing.endpoint);
}

// If ten requests get a 401 together, the first creates the flight and starts the handler, and the
// other nine find it unfinished and wait. A finished flight is not reused, so a later 401 starts a
// new one.
QCoro::Task<std::optional<QString>> ApiService::_reauthOnce() {
  QPointer<ApiService> self(this);
  std::shared_ptr<ApiReauthFlight> flight = _reauthFlight;
  const bool starter = !flight || flight->done;
  if (starter) {
    flight = std::make_shared<ApiReauthFlight>();
    _reauthFlight = flight;
    // Not awaited: the handler reports through the flight, so it can be left behind on a timeout.
    // If it finishes without suspending, `done` is already true below and the wait is skipped.
    _runReauthHandler(flight, _reauthHandler);
  }
  if (!flight->done) {
    Wake wake;
    ClockTimer* timer = _clock.createTimer(&wake);
    QObject::connect(flight.get(), &ApiReauthFlight::finished, &wake, &Wake::woken);
    QObject::connect(timer, &ClockTimer::timeout, &wake, &Wake::woken);
    timer->start(kReauthTimeout);
    auto woken = qCoro(&wake, &Wake::woken);
    co_await woken;
  }
  // A hook that did not answer in time counts as no token, for every caller that waited on it.
  if (starter) flight->complete(std::nullopt);
  // Another caller may have put a newer flight in place meanwhile, so only this one is cleared.
  // `self` is tested first because the service may be gone.
  if (self && _reauthFlight == flight) _reauthFlight.reset();
  // A copy: the shared token must stay for the other callers (a returned lvalue may be moved from).
  const std::optional<QString> token = flight->token;
  co_return token;
}

// Uses no member, so it may finish after the service is deleted; flight and handler are held by
// value for that long.
QCoro::Task<void> ApiService::_runReauthHandler(std::shared_ptr<ApiReauthFlight> flight, ReauthHandler handler) {
  std::optional<QString> token;
  try {
    if (handler) token = co_await handler();
  } catch (...) {
    token.reset();
  }
  // Runs on success, on an exception and without a handler alike; otherwise the waiting callers
  // would sit until their timeout.
  flight->complete(token);
}

QCoro::Task<std::optional<Json>> ApiService::_decodeBody(QByteArray body) {
  std::optional<Json> decoded;
  if (body.isEmpty()) co_return decoded;
  // Below this size the parse runs right here; from it upwards it goes to the background pool, so
  // a long answer does not hold up the event loop.
  if (body.size() < kPoolDecodeBytes) {
    decoded = parseJson(body);
    co_return decoded;
  }
  // The tree comes through a shared holder and is moved out of it: a future hands its result out
  // as a copy. The future is made before the await (this compiler's coroutines mishandle a
  // temporary closure inside the awaited expression).
  using Holder = std::shared_ptr<std::optional<Json>>;
  // The bytes move into the closure, so `body` must not be used afterwards and the pool thread
  // never reads this frame.
  QFuture<Holder> parsing = QtConcurrent::run(&backgroundPool(), [body = std::move(body)] {
    return std::make_shared<std::optional<Json>>(parseJson(body));
  });
  const Holder holder = co_await parsing;
  if (holder) decoded = std::move(*holder);
  co_return decoded;
}

// The path for statuses outside 2xx. It parses on the calling thread whatever the size and then
// shares the mapping with successful answers.
Json ApiService::_handleResponse(const ApiResponse& response, const QString& endpoint) {
  std::optional<Json> decoded;
  if (!response.body.isEmpty()) decoded = parseJson(response.body);
  return _handleDecoded(response, endpoint, std::move(decoded));
}

// The order of the branches matters: 429 and the call conflict are picked out first, since the
// general failure test would take them too. `decoded` is empty for a body that is empty or not
// JSON.
Json ApiService::_handleDecoded(const ApiResponse& response, const QString& endpoint, std::optional<Json> decoded) {
  const int status = response.statusCode;

  if (status == 429) {
    std::optional<QString> bucket;
    std::optional<int64_t> retryAfter;
    if (decoded && decoded->is_object()) {
      if (auto e = decoded->find("error"); e != decoded->end() && e->is_object()) {
        if (auto b = e->find("bucket"); b != e->end() && !b->is_null()) bucket = textForm(*b);
      }
    }
    auto header = response.header("retry-after");
    if (!header) header = response.header("Retry-After");
    if (header) retryAfter = parseRetryAfterHeader(*header, _clock.nowUtc());
    // The header outranks the body, and inside the body the value under `error` outranks the
    // top-level one.
    if (!retryAfter && decoded && decoded->is_object()) {
      if (auto e = decoded->find("error"); e != decoded->end() && e->is_object()) {
        if (auto r = e->find("retry_after_seconds"); r != e->end()) retryAfter = toPositiveInt(*r);
      }
      if (!retryAfter) {
        if (auto r = decoded->find("retry_after_seconds"); r != decoded->end()) retryAfter = toPositiveInt(*r);
      }
    }
    // A wait of 0, as a date already past gives, gets the general wording instead of "in 0
    // seconds".
    const QString message = retryAfter && *retryAfter >= 1
                                ? QStringLiteral("Лимит запросов, повтор через %1 сек.").arg(*retryAfter)
                                : QStringLiteral("Лимит запросов, повторите позже.");
    log().warning(QStringLiteral("⏳ %1: rate-limit (retryAfter=%2s, bucket=%3)")
                      .arg(endpoint, retryAfter ? QString::number(*retryAfter) : QStringLiteral("n/a"),
                           bucket.value_or(QStringLiteral("n/a"))));
    throw ApiRateLimitException(message, retryAfter, bucket, endpoint, status);
  }

  // A conflict on a call is returned, not thrown, so the caller can branch on `status` being
  // "conflict" and read the server's details.
  if (status == 409 && endpoint.startsWith(QLatin1String("/webrtc/calls/"))) {
    QString message = QStringLiteral("Conflict");
    std::optional<Json> errorMap;
    if (decoded && decoded->is_object()) {
      if (auto e = decoded->find("error"); e != decoded->end() && e->is_object()) {
        errorMap = *e;
        if (auto m = e->find("message"); m != e->end() && !m->is_null()) {
          const QString text = textForm(*m).trimmed();
          if (!text.isEmpty()) message = text;
        }
      }
    }
    log().warning(QStringLiteral("⚠️ %1 конфликт 409: %2").arg(endpoint, message));
    Json conflict = {{"status", "conflict"}, {"status_code", 409}, {"message", toStd(message)}};
    if (errorMap) {
      // The server's members replace the defaults above, `message` and `status` included. `error`
      // is written last so that it holds the whole object even if that has a member of the same
      // name.
      for (const auto& [key, value] : errorMap->items()) conflict[key] = value;
      conflict["error"] = *errorMap;
    }
    return conflict;
  }

  if (!isSuccess(status)) {
    // Gateway statuses get a fixed text, because their body usually comes from a proxy and not
    // from the service behind it.
    const QString text = (status == 502 || status == 503 || status == 504)
                             ? QStringLiteral("Сервер временно недоступен. Повторите попытку.")
                             : extractErrorMessage(decoded, QStringLiteral("Некорректный ответ сервера (не‑JSON)"));
    log().error(QStringLiteral("❌ %1 ошибка %2: %3").arg(endpoint).arg(status).arg(text));
    throw ApiHttpException(status, text);
  }

  // Success without JSON is not an error: the body goes back under `raw`, so an empty 204 gives
  // {"raw": ""}.
  if (!decoded) {
    log().warning(QStringLiteral("⚠️ %1 вернул не‑JSON ответ").arg(endpoint));
    return Json{{"raw", response.body.toStdString()}};
  }
  log().debug(QStringLiteral("✅ %1 успешно, данные: %2").arg(endpoint, preview(*decoded, endpoint, 200, true)));
  // Moved out: a copy of a list of thousands of chats costs the main loop tens of milliseconds.
  return std::move(*decoded);
}

// Takes seconds or a date: "120" gives 120, and 07:28:00 read at 07:27:30 gives 30. A date already
// past gives 0, an unreadable text nullopt.
std::optional<int64_t> ApiService::parseRetryAfterHeader(const QString& header, const QDateTime& nowUtc) {
  const QString text = header.trimmed();
  if (text.isEmpty()) return std::nullopt;
  bool ok = false;
  const int64_t seconds = text.toLongLong(&ok);
  // A number settles it: "-5" gives nullopt and is not tried as a date.
  if (ok) return seconds >= 0 ? std::optional(seconds) : std::nullopt;
  // HTTP dates: the IMF fix-date form ("Wed, 21 Oct 2026 07:28:00 GMT"), else RFC 2822 offsets.
  QString fixDate = text;
  if (fixDate.endsWith(QLatin1String(" GMT")) || fixDate.endsWith(QLatin1String(" UTC"))) fixDate.chop(4);
  // The C locale reads the English day and month names whatever language the system uses.
  QDateTime date = QLocale::c().toDateTime(fixDate, QStringLiteral("ddd, dd MMM yyyy HH:mm:ss"));
  if (date.isValid()) {
    // The zone was cut off, so the value was read as local time; this relabels it without moving
    // the hands. Without it the wait would be off by the machine's UTC offset.
    date.setTimeSpec(Qt::UTC);
  } else {
    date = QDateTime::fromString(text, Qt::RFC2822Date);
  }
  if (!date.isValid()) return std::nullopt;
  const int64_t diff = nowUtc.secsTo(date.toUTC());
  return diff < 1 ? 0 : diff;
}

namespace {

// The leading part of `value` whose printed form, however its strings are masked, still runs past
// `budget` characters: a preview of a few hundred characters never copies, masks and prints a
// whole chat list. Strings are kept whole (a secret cut short might no longer look like one) and
// count only for their quotes; keys count whole, being printed as they are.
Json previewPrefix(const Json& value, long& budget) {
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, item] : value.items()) {
      // Tested before each member, so one already begun is finished and the result may run past
      // the budget. Nested levels draw on the same counter through the reference.
      if (budget <= 0) break;
      // The 4 stands for two quotes, a colon and a comma: the key `id` costs 6.
      budget -= long(key.size()) + 4;
      out[key] = previewPrefix(item, budget);
    }
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const Json& item : value) {
      if (budget <= 0) break;
      budget -= 1;
      out.push_back(previewPrefix(item, budget));
    }
    return out;
  }
  budget -= value.is_string() ? 2 : 1;
  return value;
}

}  // namespace

QString ApiService::logPreview(const Json& body, const QString& endpoint, int limit) {
  if (isSecretBearingEndpoint(endpoint)) return LogRedactor::kMask;
  // One more than the limit, so a text that just fills it can be told from one that runs over and
  // needs the dots.
  long budget = long(limit) + 1;
  // Masking comes before the text is shortened below, so the cut falls on masked output and not on
  // a secret.
  const QString text = QString::fromUtf8(dumpJson(LogRedactor::redactJson(previewPrefix(body, budget))));
  return text.size() > limit ? text.left(limit) + QStringLiteral("...") : text;
}

QString ApiService::errorText(const std::exception_ptr& error) {
  return exceptionString(error, QStringLiteral("unknown error"));
}

}  // namespace tamrix

#include "api_service.moc"
