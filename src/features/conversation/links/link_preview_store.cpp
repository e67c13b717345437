/*
 * Turns each requested URL into one final entry in _resolved, which may hold "no card", and
 * announces it with previewResolved. Web links go through the page fetch, while public Telegram
 * channels go through the server, with a cache and a waiting list shared by all URLs of the same
 * query. Every path ends in _finish, which picks the card to show. A request answered from memory
 * emits its signal before request returns, so listeners must be connected first.
 */
#include "features/conversation/links/link_preview_store.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "logging/logger.h"
#include "services/media/link_previews/link_preview_service.h"
#include "utils/map_readers.h"

#include <QUrl>

#include <initializer_list>

namespace tamrix {

namespace {

// The first value that is present and not blank once trimmed; numbers count as their text.
std::optional<QString> firstNonEmpty(std::initializer_list<std::optional<QString>> values) {
  for (const auto& v : values) {
    if (!v) continue;
    const QString t = v->trimmed();
    if (!t.isEmpty()) return t;
  }
  return std::nullopt;
}

// A text without a host, such as a bare "@news", gets the configured short Telegram host, so the
// card still has one to show.
QString hostOf(const QString& url) {
  const QString host = QUrl(url).host();
  return host.isEmpty() ? TelegramLinkResolver::configuredHosts().shortHost : host;
}

// Builds the card from the first candidate alone; a reply of another shape gives none, which leads
// to the fallback card.
std::optional<LinkPreviewData> fromCandidate(const Json& reply, const TelegramLinkParseResult& link,
                                             const QString& query) {
  const auto list = reply.is_object() ? reply.find("candidates") : reply.end();
  // The order of the tests matters: the iterator is read only once it is known to be valid, and
  // front() only once the array is known to hold something.
  if (!reply.is_object() || list == reply.end() || !list->is_array() || list->empty() || !list->front().is_object()) {
    return std::nullopt;
  }
  const Json& c = list->front();
  LinkPreviewData p;
  p.url = firstNonEmpty({mapread::textAt(c, "source_url"), link.canonicalUrl}).value_or(link.canonicalUrl);
  p.host = hostOf(p.url);
  // The closing literal guarantees a title. With a blank title and the username "news" the card is
  // headed "news".
  p.title =
      firstNonEmpty({mapread::textAt(c, "title"), mapread::textAt(c, "username"), query, QStringLiteral("Telegram")});
  p.description = firstNonEmpty(
      {mapread::textAt(c, "summary"), mapread::textAt(c, "latest_post_preview"), mapread::textAt(c, "description")});
  p.siteName = firstNonEmpty({mapread::textAt(c, "title"), QStringLiteral("Telegram")});
  return p;
}

}  // namespace

LinkPreviewStore::LinkPreviewStore(std::shared_ptr<ConversationServer> server, Clock& clock, QObject* parent)
    : QObject(parent), _server(std::move(server)), _clock(clock) {}

LinkPreviewData LinkPreviewStore::telegramFallback(const TelegramLinkParseResult& link) {
  LinkPreviewData p;
  p.url = link.canonicalUrl.trimmed().isEmpty() ? link.displayText : link.canonicalUrl;
  p.host = hostOf(p.url);
  const QString query = link.query.value_or(QString()).trimmed();
  if (link.kind == TelegramLinkKind::inviteLink) {
    p.title = QStringLiteral("Telegram приглашение");
    p.description = QStringLiteral("Открыть ссылку-приглашение в Telegram");
  } else {
    p.title = query.isEmpty() ? QStringLiteral("Telegram ссылка") : query;
    p.description = QStringLiteral("Открыть канал или сообщение Telegram в Tamrix");
  }
  p.siteName = QStringLiteral("Telegram");
  return p;
}

void LinkPreviewStore::request(const QString& url) {
  // A resolved URL is never asked again, even when it resolved to no card; the cache lifetime
  // matters only for other URLs of the same channel.
  if (_resolved.contains(url) || _pending.contains(url)) return;
  const TelegramLinkParseResult link = TelegramLinkResolver::parse(url);
  if (!link.isTelegramLink) {
    const auto normal = LinkPreviewService::normalizeUrl(url);
    if (!normal || normal->startsWith(QLatin1String("tamrix:"))) {
      _finish(url, link, std::nullopt);
      return;
    }
    if (auto known = LinkPreviewService::getCachedSync(url)) {
      _finish(url, link, known);
      return;
    }
    // Marked before the fetch starts, because the coroutine runs at once and may reach _finish,
    // which removes the mark, before control returns here.
    _pending.insert(url);
    _fetchPage(QPointer<LinkPreviewStore>(this), url);
    return;
  }
  // The query is read only when the link names a public channel; other Telegram links, such as
  // invitations, go straight to the fallback card.
  const QString query = link.canResolvePublicChannel() ? link.query->trimmed() : QString();
  if (query.isEmpty()) {
    _finish(url, link, std::nullopt);
    return;
  }
  const auto cached = _telegramCache.constFind(query);
  // The age counts from the start of the request: an entry exactly 1,200,000 ms old still serves,
  // one a millisecond older is asked for again.
  if (cached != _telegramCache.constEnd() &&
      cached->startedAt.msecsTo(_clock.nowUtc()) <= std::chrono::milliseconds(kTelegramCacheLifetime).count()) {
    _finish(url, link, cached->preview);
    return;
  }
  _pending.insert(url);
  // Read before the next line, since operator[] creates the entry. The first URL of a channel
  // starts the request; a second one arriving meanwhile only joins the list.
  const bool running = _inFlight.contains(query);
  _inFlight[query].append(url);
  if (!running) _resolve(QPointer<LinkPreviewStore>(this), link, query);
}

void LinkPreviewStore::_finish(const QString& url, const TelegramLinkParseResult& link,
                               const std::optional<LinkPreviewData>& found) {
  _pending.remove(url);
  std::optional<LinkPreviewData> shown;
  if (link.isTelegramLink) {
    // A Telegram link always ends with a card, its own or the fallback; a web link without content
    // ends with none.
    shown = found && found->hasContent() ? *found : telegramFallback(link);
  } else if (found && found->hasContent()) {
    shown = found;
  }
  // Stored before the signal, so a slot that calls preview() at once finds the answer.
  _resolved.insert(url, shown);
  Q_EMIT previewResolved(url);
}

QCoro::Task<void> LinkPreviewStore::_fetchPage(QPointer<LinkPreviewStore> self, QString url) {
  // Never fails: a page without a preview is none.
  auto fetching = LinkPreviewService::fetchPreview(url);
  const std::optional<LinkPreviewData> found = co_await fetching;
  if (!self) co_return;
  self->_finish(url, TelegramLinkResolver::parse(url), found);
}

QCoro::Task<void> LinkPreviewStore::_resolve(QPointer<LinkPreviewStore> self, TelegramLinkParseResult link,
                                             QString query) {
  const QDateTime startedAt = self->_clock.nowUtc();
  std::optional<LinkPreviewData> found;
  std::shared_ptr<ConversationServer> server = self->_server;
  try {
    // A missing server takes the same path as a failed request: found stays empty, is cached, and
    // the waiting URLs still get finished.
    if (!server) throw AppException(QStringLiteral("no REST client"));
    Json body{{"query", query.toStdString()}, {"max_candidates", 1}, {"post_preview_limit", 1}};
    auto posting = server->resolveTelegram(std::move(body));
    const Json reply = co_await posting;
    found = fromCandidate(reply, link, query);
  } catch (...) {
    AppLogger::instance().d(QStringLiteral("⚠️ Telegram preview resolve failed: ") + query + QStringLiteral(" → ") +
                            exceptionMessage(std::current_exception(), QStringLiteral("unknown")));
  }
  if (!self) co_return;
  self->_telegramCache.insert(query, CacheEntry{found, startedAt});
  // The list is taken out before the loop because a slot may call request again and change
  // _inFlight. The cache is already filled, so such a request is served from it.
  const QList<QString> waiting = self->_inFlight.take(query);
  for (const QString& url : waiting) {
    // A slot of the previous URL's signal may have deleted the store.
    if (!self) co_return;
    self->_finish(url, TelegramLinkResolver::parse(url), found);
  }
}

}  // namespace tamrix
