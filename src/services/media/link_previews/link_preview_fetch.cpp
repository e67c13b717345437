// The link preview's page fetch: one GET per link and 6 hours, public addresses only, redirects
// followed by hand and checked hop by hop, the body read up to 1 MiB within 5 seconds.
#include "core/await_within.h"
#include "core/clock.h"
#include "core/one_shot_latch.h"
#include "core/single_flight.h"
#include "services/media/link_previews/link_page_scanner.h"
#include "services/media/link_previews/link_preview_service.h"

#include <QCoreApplication>
#include <QDateTime>
#include <QHash>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QPointer>
#include <QUrl>

#include <memory>

namespace tamrix {

namespace {

using Flight = SingleFlight<std::optional<LinkPreviewData>>;

// One remembered answer, kept under the normalised URL.
struct CachedPreview {
  std::optional<LinkPreviewData> data;  // none: the page gave no preview, remembered as well
  QDateTime fetchedAt;
};

// Everything the fetches share, in one object per process. Coroutines must read it again after
// each wait, since settings, cache and flights may have changed meanwhile.
struct FetchState {
  LinkPreviewFetchSettings settings;
  QHash<QString, CachedPreview> cache;
  QHash<QString, std::shared_ptr<Flight>> inFlight;
  QPointer<QNetworkAccessManager> network;
  quint64 epoch = 0;  // moved on by a reset: fetches of before it write nothing
};

FetchState& state() {
  static FetchState s;
  return s;
}

Clock& fetchClock() { return state().settings.clock ? *state().settings.clock : Clock::system(); }

QNetworkAccessManager* network() {
  // The application owns the manager. Should it be destroyed, the QPointer turns null and the next
  // call makes a new one.
  if (!state().network) state().network = new QNetworkAccessManager(QCoreApplication::instance());
  return state().network;
}

bool isWebScheme(const QUrl& url) {
  const QString scheme = url.scheme().toLower();
  return scheme == QLatin1String("http") || scheme == QLatin1String("https");
}

bool fresh(const CachedPreview& entry, const QDateTime& now) {
  // An entry whose age is exactly the lifetime still counts as fresh.
  return entry.fetchedAt.msecsTo(now) <= std::chrono::milliseconds(LinkPreviewService::kCacheLifetime).count();
}

// Every address the host stands for, within the time left; empty when it cannot be resolved.
QCoro::Task<QList<QHostAddress>> addressesOf(QString host, DnsResolverCache::Resolver resolve,
                                             std::chrono::milliseconds limit) {
  QHostAddress literal;
  // A host written as an IP address needs no lookup.
  if (literal.setAddress(host)) co_return QList<QHostAddress>{literal};
  auto lookup = [resolve, host]() { return resolve(host); };
  std::optional<QList<QHostAddress>> found;
  try {
    found = co_await awaitWithin<QList<QHostAddress>>(fetchClock(), limit, lookup);
  } catch (...) {
    co_return QList<QHostAddress>{};
  }
  co_return found.value_or(QList<QHostAddress>{});
}

// What one GET gave. Status 0 means that no HTTP answer came, and the fetch loop stops on it.
struct PageAnswer {
  int status = 0;
  QByteArray location;
  QByteArray contentType;
  QByteArray body;
  bool timedOut = false;
};

// One GET of `url` without following redirects, its body kept up to the limit.
QCoro::Task<PageAnswer> getOnce(QUrl url, ClockTimer* deadline) {
  PageAnswer out;
  QNetworkRequest request(url);
  // Redirects come back as plain 3xx answers, so the caller can check the next host's addresses
  // before anything is requested from it.
  request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::ManualRedirectPolicy);
  request.setRawHeader("User-Agent", LinkPreviewService::userAgent().toUtf8());
  request.setRawHeader("Accept", "text/html,application/xhtml+xml");
  // The reply may be destroyed during the wait below; the QPointer then reads null instead of
  // dangling.
  QPointer<QNetworkReply> reply = network()->get(request);
  auto body = std::make_shared<QByteArray>();
  auto full = std::make_shared<bool>(false);
  auto take = [reply, body, full] {
    if (!reply || *full) return;
    // Reads no more than the room left, so the body cannot grow past the limit.
    body->append(reply->read(LinkPreviewService::kMaxBodyBytes - body->size()));
    // A full body ends the transfer early, yet what was read is still used. The flag goes up
    // before abort() because that call emits `finished` itself, and later calls must not read
    // again.
    if (body->size() >= LinkPreviewService::kMaxBodyBytes) {
      *full = true;
      reply->abort();
    }
  };
  // Three events can end the wait: the reply finishes, the reply is destroyed, or the deadline
  // fires.
  auto latch = std::make_shared<OneShotLatch<>>(LatchResumption::fromEventLoop);
  auto expired = std::make_shared<bool>(false);
  QObject::connect(reply, &QNetworkReply::readyRead, reply, take);
  QObject::connect(reply, &QNetworkReply::finished, reply, [latch] { latch->release(); });
  QObject::connect(reply, &QObject::destroyed, deadline, [latch] { latch->release(); });
  QObject::connect(deadline, &ClockTimer::timeout, reply, [latch, expired] {
    *expired = true;
    latch->release();
  });
  co_await latch->wait();
  if (!reply) co_return out;
  // A reply that finished by the time the deadline is noticed still counts as an answer.
  if (*expired && !reply->isFinished()) {
    out.timedOut = true;
    reply->abort();
    reply->deleteLater();
    co_return out;
  }
  // Collects bytes that arrived after the last `readyRead`; it does nothing once the body is full.
  take();
  out.status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
  out.location = reply->rawHeader("Location");
  // Lower case here lets the caller compare media types without regard to case.
  out.contentType = reply->rawHeader("Content-Type").toLower();
  out.body = *body;
  reply->deleteLater();
  co_return out;
}

}  // namespace

QCoro::Task<bool> LinkPreviewService::mayFetch(QUrl url) {
  if (!url.isValid() || url.host().isEmpty() || !isWebScheme(url)) co_return false;
  // A copy, because the shared settings may be replaced while the lookup is awaited.
  const LinkPreviewFetchSettings settings = state().settings;
  const DnsResolverCache::Resolver resolve =
      settings.resolve ? settings.resolve : DnsResolverCache::Resolver(&DnsResolverCache::systemLookup);
  const QList<QHostAddress> addresses = co_await addressesOf(url.host(), resolve, settings.timeout);
  const bool permitted = settings.addresses.permitsAll(addresses);
  co_return permitted;
}

void LinkPreviewService::setFetchSettings(LinkPreviewFetchSettings settings) { state().settings = std::move(settings); }

const LinkPreviewFetchSettings& LinkPreviewService::fetchSettings() { return state().settings; }

QString LinkPreviewService::userAgent() {
  return QStringLiteral("Tamrix/LinkPreview (+") + state().settings.siteAddress + QLatin1Char(')');
}

// Fetches already running still answer their callers, but the new epoch keeps them from writing to
// the cache. The settings stay.
void LinkPreviewService::forgetRemembered() {
  FetchState& s = state();
  s.cache.clear();
  s.inFlight.clear();
  ++s.epoch;
}

void LinkPreviewService::resetForTests() {
  FetchState& s = state();
  s.settings = LinkPreviewFetchSettings{};
  s.cache.clear();
  s.inFlight.clear();
  ++s.epoch;
}

// Never starts a fetch. None can mean an unusable link, nothing fresh in the cache, or a
// remembered page without a preview.
std::optional<LinkPreviewData> LinkPreviewService::getCachedSync(const QString& url) {
  const auto normal = normalizeUrl(url);
  if (!normal) return std::nullopt;
  const auto it = state().cache.constFind(*normal);
  if (it == state().cache.constEnd() || !fresh(*it, fetchClock().nowUtc())) return std::nullopt;
  return it->data;
}

QCoro::Task<std::optional<LinkPreviewData>> LinkPreviewService::fetchPreview(QString url) {
  const auto normal = normalizeUrl(url);
  if (!normal) co_return std::nullopt;
  const QString key = *normal;
  // Taken before the fetch: the entry's age counts from the moment it was asked for.
  const QDateTime askedAt = fetchClock().nowUtc();
  // A remembered "no preview" is answered from here too, without asking the page again.
  if (const auto it = state().cache.constFind(key); it != state().cache.constEnd() && fresh(*it, askedAt)) {
    co_return it->data;
  }
  const quint64 epoch = state().epoch;
  // Callers asking for the same link at once share one flight. The reference into the hash is
  // copied right away, since a later insert or removal could invalidate it.
  auto& slot = state().inFlight[key];
  if (!slot) slot = std::make_shared<Flight>();
  std::shared_ptr<Flight> flight = slot;
  // Must be asked before run(), which puts the flight in motion. Only the caller that started it
  // writes the cache, with its own `askedAt`.
  const bool starts = !flight->inFlight();
  auto start = [key]() { return _fetchPreviewInternal(key); };
  auto shared = flight->run(start);
  std::optional<LinkPreviewData> result;
  // Held back until the bookkeeping is done, then thrown again to the caller.
  std::exception_ptr failure;
  try {
    result = co_await shared;
  } catch (...) {
    failure = std::current_exception();
  }
  if (state().epoch == epoch) {
    // A thrown failure is not remembered, so the next call tries again.
    if (starts && !failure) state().cache.insert(key, CachedPreview{result, askedAt});
    // Removed only if the map still holds this very flight and it is idle; another caller may have
    // put it to use again.
    const auto it = state().inFlight.constFind(key);
    if (it != state().inFlight.constEnd() && *it == flight && !flight->inFlight()) state().inFlight.remove(key);
  }
  if (failure) std::rethrow_exception(failure);
  co_return result;
}

QCoro::Task<std::optional<LinkPreviewData>> LinkPreviewService::_fetchPreviewInternal(QString url) {
  const LinkPreviewFetchSettings settings = state().settings;
  const DnsResolverCache::Resolver resolve =
      settings.resolve ? settings.resolve : DnsResolverCache::Resolver(&DnsResolverCache::systemLookup);
  QUrl current(url);
  if (!isWebScheme(current)) co_return std::nullopt;
  // One limit for the whole exchange, lookups and redirects included.
  ClockTimer* deadline = fetchClock().createTimer(nullptr);
  deadline->setSingleShot(true);
  deadline->start(settings.timeout);
  std::optional<LinkPreviewData> out;
  try {
    // `hop` counts the redirects followed so far, so a limit of 3 would allow four GETs. Each
    // round repeats the scheme and address checks for the current URL.
    for (int hop = 0;; ++hop) {
      if (!current.isValid() || current.host().isEmpty() || !isWebScheme(current)) break;
      const auto addresses = co_await addressesOf(current.host(), resolve, deadline->remaining());
      if (!deadline->isActive() || !settings.addresses.permitsAll(addresses)) break;
      const PageAnswer answer = co_await getOnce(current, deadline);
      if (answer.timedOut || answer.status == 0) break;
      // A 3xx answer without a Location is no redirect here; it goes on to the checks below like a
      // page.
      if (answer.status >= 300 && answer.status <= 399 && !answer.location.isEmpty()) {
        if (hop >= kMaxRedirects) break;
        current = current.resolved(QUrl::fromEncoded(answer.location));
        continue;
      }
      if (answer.status < 200 || answer.status > 399) break;
      if (!answer.contentType.contains("text/html") && !answer.contentType.contains("application/xhtml")) break;
      QString html = QString::fromUtf8(answer.body);
      if (html.size() > kMaxPageChars) html.truncate(kMaxPageChars);
      // Given `url`, not `current`: the preview bears the address that was asked for, even after
      // redirects.
      out = LinkPageScanner::extract(url, html);
      break;
    }
  } catch (...) {
    // An exception in the exchange becomes "no preview" instead of a throw, so fetchPreview
    // remembers it like any other empty result.
    out.reset();
  }
  // The timer has no parent and must be freed here, which is why the loop leaves by `break` and
  // not by `co_return`.
  deadline->stop();
  deadline->deleteLater();
  co_return out;
}

}  // namespace tamrix
