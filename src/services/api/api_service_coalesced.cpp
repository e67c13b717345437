// Coalesced requests of `ApiService`: one request per key shared by concurrent callers, a
// short-lived response cache, and stale answers when a fresh request fails.
#include "core/background_pool.h"
#include "core/clock.h"
#include "logging/logger_service.h"
#include "services/api/api_service.h"

#include <QByteArray>
#include <QCoroFuture>
#include <QCoroTimer>
#include <QCryptographicHash>
#include <QtConcurrent>

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <vector>

namespace tamrix {
namespace {

LoggerService& coalescedLog() { return LoggerService::instance(); }

const QString kBatchDevices = QStringLiteral("/encryption/keys/batch-devices");

// Kept answers are packed: the parsed tree of a long chat list takes several times its wire size,
// and an entry stays for the stale window after its ttl. MessagePack keeps key order and number
// kinds, so an unpacked answer is the answer as it came. A long one is compressed as well: the
// MessagePack form of a list of thousands of chats still spells out every key of every chat, and
// shrinks to about a tenth (a few milliseconds at the fastest level, once per fetch).
constexpr std::size_t kCompressFromBytes = 64 * 1024;
constexpr std::uint8_t kCompressedSubtype = 1;
// Kept answers from this many packed bytes on are unpacked on the background pool.
constexpr std::size_t kPoolUnpackBytes = 16 * 1024;

Json packed(const Json& value) {
  std::vector<std::uint8_t> bytes = Json::to_msgpack(value);
  if (bytes.size() >= kCompressFromBytes) {
    const QByteArray compressed =
        qCompress(reinterpret_cast<const uchar*>(bytes.data()), static_cast<qsizetype>(bytes.size()), 1);
    if (!compressed.isEmpty() && static_cast<std::size_t>(compressed.size()) < bytes.size()) {
      std::vector<std::uint8_t> kept(compressed.begin(), compressed.end());
      return Json::binary(std::move(kept), kCompressedSubtype);
    }
  }
  // The writer grows the buffer as it goes; only the packed size is kept.
  bytes.shrink_to_fit();
  return Json::binary(std::move(bytes));
}

Json unpacked(const Json& kept) {
  const Json::binary_t& bytes = kept.get_binary();
  if (!bytes.has_subtype() || bytes.subtype() != kCompressedSubtype) return Json::from_msgpack(bytes);
  const QByteArray raw =
      qUncompress(reinterpret_cast<const uchar*>(bytes.data()), static_cast<qsizetype>(bytes.size()));
  return Json::from_msgpack(raw.constBegin(), raw.constEnd());
}

// Answers with this many entries in their first two levels (a long list, or a map holding one)
// are packed on the background pool: packing a list of thousands of chats takes the main thread
// for milliseconds.
constexpr std::size_t kPoolPackEntries = 256;

// A long kept answer unpacked on the background pool, as a long body is parsed there; it comes
// through a shared holder because a future hands its result out as a copy. `kept` is the
// coroutine's own: the entry it was taken from may go while the pool works.
QCoro::Task<Json> unpackedOnPool(Json kept) {
  using Holder = std::shared_ptr<Json>;
  // The future is made before the await (a closure inside the awaited expression is unsafe with
  // this compiler's coroutines).
  QFuture<Holder> unpacking =
      QtConcurrent::run(&backgroundPool(), [kept = std::move(kept)] { return std::make_shared<Json>(unpacked(kept)); });
  const Holder holder = co_await unpacking;
  Json value = holder ? std::move(*holder) : Json();
  co_return value;
}

bool packsOnPool(const Json& value) {
  if (!value.is_structured()) return false;
  std::size_t entries = value.size();
  for (const Json& child : value) {
    if (child.is_structured()) entries += child.size();
    if (entries >= kPoolPackEntries) return true;
  }
  return entries >= kPoolPackEntries;
}

QString coalescedTextForm(const Json& value) {
  if (value.is_string()) return toQString(value.get<std::string>());
  return QString::fromUtf8(dumpJson(value));
}

}  // namespace

QString ApiService::canonicalize(const Json& body) {
  if (!body.is_object() || body.empty()) return {};
  std::map<std::string, const Json*> sorted;  // keys in character-code order
  for (const auto& [key, value] : body.items()) sorted[key] = &value;
  Json out = Json::object();
  for (const auto& [key, value] : sorted) {
    if (value->is_object()) {
      out[key] = toStd(canonicalize(*value));
    } else if (value->is_array()) {
      std::vector<std::string> items;
      for (const Json& item : *value) items.push_back(toStd(coalescedTextForm(item)));
      std::sort(items.begin(), items.end());
      out[key] = items;
    } else if (value->is_null()) {
      out[key] = nullptr;
    } else {
      out[key] = toStd(coalescedTextForm(*value));
    }
  }
  return QString::fromUtf8(dumpJson(out));
}

QString ApiService::buildRequestKey(const QString& endpoint, const QString& method, const Json& body,
                                    const std::optional<QString>& explicitKey) const {
  const QString tokenHash =
      _token
          ? QString::fromLatin1(QCryptographicHash::hash(_token->toUtf8(), QCryptographicHash::Sha256).toHex().left(16))
          : QStringLiteral("0");
  const QString m = method.toUpper();
  if (explicitKey && !explicitKey->trimmed().isEmpty()) {
    return QStringLiteral("%1:%2:%3:t=%4").arg(m, endpoint, explicitKey->trimmed(), tokenHash);
  }
  return QStringLiteral("%1:%2:q=:b=%3:t=%4").arg(m, endpoint, canonicalize(body), tokenHash);
}

QCoro::Task<Json> ApiService::getCoalesced(QString endpoint, std::chrono::milliseconds ttl, OnDebug onDebug,
                                           std::optional<std::chrono::milliseconds> timeout) {
  const QString key = buildRequestKey(endpoint, QStringLiteral("GET"));
  return _coalesced(QStringLiteral("GET"), endpoint, nullptr, key, ttl, std::move(onDebug), timeout);
}

QCoro::Task<Json> ApiService::postCoalesced(Json body, std::optional<QString> explicitKey,
                                            std::chrono::milliseconds ttl) {
  const QString key = buildRequestKey(kBatchDevices, QStringLiteral("POST"), body, explicitKey);
  return _coalesced(QStringLiteral("POST"), kBatchDevices, std::move(body), key, ttl, {}, std::nullopt);
}

void ApiService::forgetCoalescedGet(const QString& endpoint) {
  const QString key = buildRequestKey(endpoint, QStringLiteral("GET"));
  _responseCache.remove(key);
  _inFlight.remove(key);
  ++_coalescedGenerations[key];
}

void ApiService::invalidateCoalescedCache() {
  for (auto it = _responseCache.begin(); it != _responseCache.end();) {
    it = it.key().contains(QLatin1String("batch-devices")) ? _responseCache.erase(it) : std::next(it);
  }
  for (auto it = _inFlight.begin(); it != _inFlight.end();) {
    it = it.key().contains(QLatin1String("batch-devices")) ? _inFlight.erase(it) : std::next(it);
  }
}

QCoro::Task<Json> ApiService::_coalesced(QString method, QString endpoint, Json body, QString key,
                                         std::chrono::milliseconds ttl, OnDebug onDebug,
                                         std::optional<std::chrono::milliseconds> timeout) {
  auto sharing = _coalescedShared(std::move(method), std::move(endpoint), std::move(body), std::move(key), ttl,
                                  std::move(onDebug), timeout);
  std::shared_ptr<SharedAnswer> answer = co_await std::move(sharing);
  auto owning = _ownCopy(std::move(answer));
  Json value = co_await std::move(owning);
  co_return value;
}

QCoro::Task<std::shared_ptr<const Json>> ApiService::getCoalescedShared(QString endpoint,
                                                                        std::chrono::milliseconds ttl,
                                                                        std::optional<std::chrono::milliseconds> timeout) {
  const QString key = buildRequestKey(endpoint, QStringLiteral("GET"));
  auto sharing = _coalescedShared(QStringLiteral("GET"), endpoint, nullptr, key, ttl, {}, timeout);
  std::shared_ptr<SharedAnswer> answer = co_await std::move(sharing);
  if (!answer) answer = std::make_shared<SharedAnswer>();
  // Owned through the whole answer: while this caller holds it, no other caller takes the value.
  std::shared_ptr<const Json> value(answer, &answer->value);
  co_return value;
}

QCoro::Task<std::shared_ptr<ApiService::SharedAnswer>> ApiService::_coalescedShared(
    QString method, QString endpoint, Json body, QString key, std::chrono::milliseconds ttl, OnDebug onDebug,
    std::optional<std::chrono::milliseconds> timeout) {
  const int64_t calledAt = _clock.nowMs();
  // Answers past their stale window serve no one; one that a fetch under way may still fall back
  // on stays until that fetch ends.
  for (auto it = _responseCache.begin(); it != _responseCache.end();) {
    const bool dead = calledAt - it->expiresAtMs > kStaleWindowMs && !_inFlight.contains(it.key());
    it = dead ? _responseCache.erase(it) : std::next(it);
  }
  if (auto it = _responseCache.constFind(key); it != _responseCache.constEnd() && calledAt < it->expiresAtMs) {
    if (onDebug) onDebug({QStringLiteral("cache_hit"), 0, calledAt - it->storedAtMs, it->expiresAtMs - calledAt});
    coalescedLog().debug(QStringLiteral("🧠 Coalesced cache hit: %1 %2").arg(method, endpoint));
    auto cached = std::make_shared<SharedAnswer>();
    if (it->value.get_binary().size() < kPoolUnpackBytes) {
      cached->value = unpacked(it->value);
      co_return cached;
    }
    auto unpacking = unpackedOnPool(it->value);
    Json value = co_await std::move(unpacking);
    cached->value = std::move(value);
    co_return cached;
  }

  // The cache check, the in-flight check and the insertion happen without an await between them.
  auto running = _inFlight.value(key);
  if (!running) {
    running = std::make_shared<SingleFlight<std::shared_ptr<SharedAnswer>>>();
    _inFlight.insert(key, running);
    // The task is made outside the `co_await` expression: GCC 12 destroys a closure temporary
    // inside one twice.
    const quint64 generation = _coalescedGenerations.value(key);
    auto shared = running->run([this, method, endpoint, body, key, generation, ttl, onDebug, timeout, calledAt] {
      return _coalescedFetch(method, endpoint, body, key, generation, ttl, onDebug, timeout, calledAt);
    });
    std::shared_ptr<SharedAnswer> answer = co_await std::move(shared);
    co_return answer;
  }

  coalescedLog().debug(QStringLiteral("🤝 Coalesced single-flight join: %1 %2").arg(method, endpoint));
  Clock& clock = _clock;
  try {
    auto joined = running->run(
        []() -> QCoro::Task<std::shared_ptr<SharedAnswer>> { throw std::logic_error("joined request ended"); });
    std::shared_ptr<SharedAnswer> answer = co_await std::move(joined);
    if (onDebug && method == QLatin1String("GET")) {
      onDebug({QStringLiteral("single_flight_join"), clock.nowMs() - calledAt, std::nullopt, std::nullopt});
    }
    co_return answer;
  } catch (...) {
    if (onDebug && method == QLatin1String("GET")) {
      onDebug({QStringLiteral("single_flight_join_error"), clock.nowMs() - calledAt, std::nullopt, std::nullopt});
    }
    throw;
  }
}

QCoro::Task<Json> ApiService::_ownCopy(std::shared_ptr<SharedAnswer> answer) {
  if (!answer) {
    Json none;
    co_return none;
  }
  if (answer.use_count() == 1) {
    Json value = std::move(answer->value);
    co_return value;
  }
  if (!answer->packed || answer->packed->get_binary().size() < kPoolUnpackBytes) {
    Json copy = answer->value;
    co_return copy;
  }
  // The other callers take their turns first: one that only reads the answer (`getCoalescedShared`)
  // lets go of it there, and this one is then the last and takes the value itself.
  co_await QCoro::sleepFor(std::chrono::milliseconds(0));
  if (answer.use_count() == 1) {
    Json value = std::move(answer->value);
    co_return value;
  }
  auto unpacking = unpackedOnPool(*answer->packed);
  // Let go before the wait: the caller after this one may then be the last and take the value.
  answer.reset();
  Json copy = co_await std::move(unpacking);
  co_return copy;
}

QCoro::Task<std::shared_ptr<ApiService::SharedAnswer>> ApiService::_coalescedFetch(
    QString method, QString endpoint, Json body, QString key, quint64 generation, std::chrono::milliseconds ttl,
    OnDebug onDebug, std::optional<std::chrono::milliseconds> timeout, int64_t calledAtMs) {
  QPointer<ApiService> self(this);
  std::exception_ptr error;
  auto answer = std::make_shared<SharedAnswer>();
  Json& value = answer->value;
  try {
    if (method == QLatin1String("GET")) {
      GetOptions options;
      if (timeout) options.timeout = *timeout;
      value = co_await get(endpoint, options);
    } else {
      PostOptions options;
      options.retryOnTimeout = true;
      value = co_await post(endpoint, body, options);
    }
  } catch (...) {
    error = std::current_exception();
  }
  if (isGone(self)) {
    if (error) std::rethrow_exception(error);
    co_return answer;
  }
  std::optional<Json> kept;
  if (!error && packsOnPool(value)) {
    // The answer is read on the pool while nothing here touches it, and handed on after. The
    // future is made before the await (a closure inside the awaited expression is unsafe with
    // this compiler's coroutines).
    QFuture<Json> packing = QtConcurrent::run(&backgroundPool(), [&value] { return packed(value); });
    Json result = co_await packing;
    kept = std::move(result);
    if (isGone(self)) co_return answer;
  }
  const int64_t now = _clock.nowMs();
  // Forgotten while under way: a newer fetch may own the entry, and this answer may predate the
  // change that made the caller forget it.
  const bool current = _coalescedGenerations.value(key) == generation;
  auto forget = [&] {
    // A token change may have replaced the entry; only this fetch's own entry goes.
    if (current && _inFlight.contains(key)) _inFlight.remove(key);
  };
  if (!error) {
    // Packed on the pool for a long answer: a copy of it is what callers past the first unpack.
    answer->packed = kept;
    if (current) {
      _responseCache.insert(key, ResponseCacheEntry{kept ? std::move(*kept) : packed(value), now, now + ttl.count()});
      _trimResponseCache();
    }
    if (onDebug) onDebug({QStringLiteral("network"), now - calledAtMs, std::nullopt, ttl.count()});
    forget();
    co_return answer;
  }
  if (auto it = _responseCache.constFind(key);
      it != _responseCache.constEnd() && calledAtMs - it->expiresAtMs <= kStaleWindowMs) {
    value = unpacked(it->value);
    if (onDebug) onDebug({QStringLiteral("stale_fallback"), now - calledAtMs, now - it->storedAtMs, 0});
    coalescedLog().warning(QStringLiteral("🛟 Coalesced stale fallback: %1 %2 (age=%3s)")
                               .arg(method, endpoint)
                               .arg((calledAtMs - it->expiresAtMs) / 1000));
    forget();
    co_return answer;
  }
  if (onDebug) onDebug({QStringLiteral("error"), now - calledAtMs, std::nullopt, std::nullopt});
  forget();
  std::rethrow_exception(error);
}

int64_t ApiService::responseCacheBytes() const {
  int64_t bytes = 0;
  for (const ResponseCacheEntry& entry : _responseCache) bytes += static_cast<int64_t>(entry.value.get_binary().size());
  return bytes;
}

void ApiService::_trimResponseCache() {
  if (_responseCache.size() <= kResponseCacheLimit) return;
  std::vector<std::pair<int64_t, QString>> byAge;
  for (auto it = _responseCache.constBegin(); it != _responseCache.constEnd(); ++it) {
    byAge.emplace_back(it->storedAtMs, it.key());
  }
  std::sort(byAge.begin(), byAge.end());
  for (size_t i = 0; _responseCache.size() > kResponseCacheLimit && i < byAge.size(); ++i) {
    _responseCache.remove(byAge[i].second);
  }
}

}  // namespace tamrix
