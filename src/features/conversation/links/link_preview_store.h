#pragma once

#include "features/conversation/data/conversation_server.h"
#include "services/media/link_previews/link_preview_data.h"
#include "utils/telegram_link_resolver.h"

#include <QCoroTask>
#include <QDateTime>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>

#include <memory>
#include <optional>

namespace tamrix {

class Clock;

// The previews of the conversation's preview cards, kept outside the painter and keyed by URL: a
// card asks once per URL and its rows are laid out again when the answer comes. A public Telegram
// channel is asked of the service at most once per 20 minutes per name, and at most once at a time;
// an empty answer is remembered too, and the local fallback card shows instead. A web link gets the
// card of its page from `LinkPreviewService` (at once when the page is remembered), and none when
// the page gives no preview.
class LinkPreviewStore : public QObject {
  Q_OBJECT
public:
  static constexpr auto kTelegramCacheLifetime = std::chrono::minutes(20);

  // Without a server no Telegram channel is asked of the service.
  LinkPreviewStore(std::shared_ptr<ConversationServer> server, Clock& clock, QObject* parent = nullptr);

  // Starts the resolution of `url` unless it is resolved or under way.
  void request(const QString& url);
  bool isResolved(const QString& url) const { return _resolved.contains(url); }
  // The resolved preview; none while resolving and when the link has no card.
  std::optional<LinkPreviewData> preview(const QString& url) const { return _resolved.value(url); }

  // The card built locally for a Telegram link the service could not describe.
  static LinkPreviewData telegramFallback(const TelegramLinkParseResult& link);

Q_SIGNALS:
  void previewResolved(const QString& url);

private:
  struct CacheEntry {
    std::optional<LinkPreviewData> preview;
    QDateTime startedAt;
  };
  static QCoro::Task<void> _fetchPage(QPointer<LinkPreviewStore> self, QString url);
  static QCoro::Task<void> _resolve(QPointer<LinkPreviewStore> self, TelegramLinkParseResult link, QString query);
  void _finish(const QString& url, const TelegramLinkParseResult& link, const std::optional<LinkPreviewData>& found);

  std::shared_ptr<ConversationServer> _server;
  Clock& _clock;
  QHash<QString, std::optional<LinkPreviewData>> _resolved;
  QSet<QString> _pending;                     // URLs waiting for a request under way
  QHash<QString, CacheEntry> _telegramCache;  // by query ("@name")
  QHash<QString, QList<QString>> _inFlight;   // query → the URLs waiting for it
};

}  // namespace tamrix
