#pragma once

#include "services/media/link_previews/link_preview_data.h"
#include "services/network/dns_resolver_cache.h"
#include "services/network/public_address_rule.h"

#include <QCoroTask>
#include <QList>
#include <QString>
#include <QUrl>

#include <chrono>
#include <optional>

namespace tamrix {

// One run of a message text: plain characters, or a link with its normal form.
struct LinkTextSegment {
  QString text;                // never null; the segments joined give back the text
  std::optional<QString> url;  // the normalised URL of a link segment; none for plain text

  bool isLink() const { return url.has_value(); }
  bool operator==(const LinkTextSegment&) const = default;
};

class Clock;

// How link pages are fetched. The program keeps the defaults; tests point the clock at a test
// clock and allow their loopback pages.
struct LinkPreviewFetchSettings {
  Clock* clock = nullptr;  // the system clock when none
  // The product's public web address, named in the User-Agent.
  QString siteAddress = QStringLiteral("https://tamrix.app");
  // Links are fetched as soon as a message shows them, on the sender's word: only public
  // addresses, every redirect hop checked again.
  PublicAddressRule addresses;
  DnsResolverCache::Resolver resolve;  // the system resolver when empty
  std::chrono::milliseconds timeout{5000};
};

// Finds the links of message text and cuts it into plain and link segments for display, and
// fetches the preview card of a web page. Static: the link pattern is compiled once per process,
// and the previews live in process-wide memory (no size limit, nothing on disk).
class LinkPreviewService {
public:
  static constexpr std::chrono::hours kCacheLifetime{6};
  static constexpr int kMaxRedirects = 5;
  static constexpr qint64 kMaxBodyBytes = 1024 * 1024;
  static constexpr qsizetype kMaxPageChars = 250'000;

  LinkPreviewService() = delete;

  // The canonical form of a link (http, https or tamrix, with a host), or none.
  static std::optional<QString> normalizeUrl(const QString& text);
  // Never empty; an empty text is one empty plain segment. Trailing punctuation of a match
  // follows it as a plain segment; adjacent plain segments are not merged.
  static QList<LinkTextSegment> splitTextWithLinks(const QString& text);
  // The normalised URL of the first link segment, or none.
  static std::optional<QString> extractFirstUrl(const QString& text);

  // The remembered preview of the link when it is at most 6 hours old; none otherwise, and none
  // when the page gave no preview.
  static std::optional<LinkPreviewData> getCachedSync(const QString& url);
  // The page's preview, from memory (an answer without a preview is remembered too) or by one
  // GET shared by every caller of the same link; none for a page that gives none, and for
  // "tamrix" links, which are never fetched. Never fails.
  static QCoro::Task<std::optional<LinkPreviewData>> fetchPreview(QString url);

  // Whether a fetch made on a sender's word may go to `url`: http or https, and every address
  // its host stands for allowed by the settings' address rule. Pages, and the pictures they
  // name, ask it for every hop.
  static QCoro::Task<bool> mayFetch(QUrl url);

  static void setFetchSettings(LinkPreviewFetchSettings settings);
  static const LinkPreviewFetchSettings& fetchSettings();
  // "Tamrix/LinkPreview (+<site address>)".
  static QString userAgent();
  // Forgets every remembered preview; fetches on their way when it is called remember nothing.
  static void forgetRemembered();
  // Forgets every remembered preview and the settings (tests).
  static void resetForTests();

private:
  static QCoro::Task<std::optional<LinkPreviewData>> _fetchPreviewInternal(QString url);
};

}  // namespace tamrix
