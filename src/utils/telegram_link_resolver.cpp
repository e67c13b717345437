/*
 * Sorts a text into a public name, an invite or something that can only be copied, and builds a
 * canonical link for the first two. parse tries a bare name first, then the tg scheme, then http
 * and https on a known host; the first form that fits decides. The helpers at the top fill in the
 * result for each outcome. The one-argument parse reads a process-wide set of hosts, which
 * setConfiguredHosts replaces for later calls.
 */
#include "utils/telegram_link_resolver.h"

#include <QRegularExpression>
#include <QUrl>
#include <QUrlQuery>

namespace tamrix {
namespace {

// The kind stays at its default, unsupportedButCopyable. The telegram flag separates a Telegram
// link of an unknown form from a text that is no Telegram link.
TelegramLinkParseResult unsupported(const QString& raw, const QString& trimmed, bool telegram) {
  TelegramLinkParseResult result;
  result.rawInput = raw;
  result.displayText = trimmed;
  result.canonicalUrl = trimmed;
  result.isTelegramLink = telegram;
  return result;
}

TelegramLinkParseResult publicName(const QString& raw, const QString& name, const TelegramLinkResolver::Hosts& hosts) {
  TelegramLinkParseResult result;
  result.kind = TelegramLinkKind::publicChannelOrUsername;
  result.rawInput = raw;
  result.displayText = QStringLiteral("@") + name;
  result.query = result.displayText;
  result.canonicalUrl = QStringLiteral("https://%1/%2").arg(hosts.shortHost, name);
  result.isTelegramLink = true;
  return result;
}

// inviteHash keeps the hash as read; only the link gets the percent-encoded form, so with encode
// set "a b" appears there as "a%20b".
TelegramLinkParseResult invite(const QString& raw, const QString& trimmed, const QString& hash, bool encode,
                               const TelegramLinkResolver::Hosts& hosts) {
  TelegramLinkParseResult result;
  result.kind = TelegramLinkKind::inviteLink;
  result.rawInput = raw;
  result.displayText = trimmed;
  result.inviteHash = hash;
  const QString part = encode ? QString::fromLatin1(QUrl::toPercentEncoding(hash)) : hash;
  // The part is appended after arg has run, so a "%20" in it cannot be taken for a place marker.
  result.canonicalUrl = QStringLiteral("https://%1/+").arg(hosts.shortHost) + part;
  result.isTelegramLink = true;
  return result;
}

}  // namespace

std::optional<QString> TelegramLinkResolver::extractUsername(const QString& text) {
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_]{4,}$"));
  QString name = text;
  // The "@" is looked for before trimming: "@ name" gives "name", but " @name" gives none. parse
  // therefore trims its input first.
  if (name.startsWith(QLatin1Char('@'))) name.remove(0, 1);
  name = name.trimmed();
  if (!pattern.match(name).hasMatch()) return std::nullopt;
  return name;
}

namespace {

// A local static is built on the first call, so the built-in hosts are there even for callers that
// run during static initialization.
TelegramLinkResolver::Hosts& configured() {
  static TelegramLinkResolver::Hosts hosts;
  return hosts;
}

}  // namespace

// Lower-cased because parse lower-cases the link's host and then looks for an exact match.
QStringList TelegramLinkResolver::Hosts::all() const {
  const auto www = [](const QString& given, const QString& host) {
    return (given.isEmpty() ? QStringLiteral("www.") + host : given).toLower();
  };
  return {shortHost.toLower(), longHost.toLower(), www(wwwShortHost, shortHost), www(wwwLongHost, longHost)};
}

const TelegramLinkResolver::Hosts& TelegramLinkResolver::configuredHosts() { return configured(); }

void TelegramLinkResolver::setConfiguredHosts(const Hosts& hosts) { configured() = hosts; }

TelegramLinkParseResult TelegramLinkResolver::parse(const QString& text) { return parse(text, configured()); }

TelegramLinkParseResult TelegramLinkResolver::parse(const QString& text, const Hosts& hosts) {
  const QString t = text.trimmed();
  if (t.isEmpty()) return TelegramLinkParseResult{};
  if (const auto name = extractUsername(t)) return publicName(text, *name, hosts);

  const QUrl url(t, QUrl::StrictMode);
  const QString scheme = url.isValid() ? url.scheme().toLower() : QString();
  if (scheme == QLatin1String("tg")) {
    const QString host = url.host().toLower();
    const QUrlQuery query(url);
    if (host == QLatin1String("resolve")) {
      if (const auto name = extractUsername(query.queryItemValue(QStringLiteral("domain"), QUrl::FullyDecoded)))
        return publicName(text, *name, hosts);
    } else if (host == QLatin1String("join")) {
      const QString hash = query.queryItemValue(QStringLiteral("invite"), QUrl::FullyDecoded).trimmed();
      if (!hash.isEmpty()) return invite(text, t, hash, false, hosts);
    }
    // Reached for other tg hosts, and also for resolve without a usable domain or join with a
    // blank invite.
    return unsupported(text, t, true);
  }
  // A link needs its scheme: "t.me/some_name" fails the name pattern because of the dot and slash,
  // has no scheme, and ends here.
  if (scheme != QLatin1String("http") && scheme != QLatin1String("https")) return unsupported(text, t, false);

  const QString host = url.host().toLower();
  const QStringList known = hosts.all();
  if (!known.contains(host)) return unsupported(text, t, false);
  const QStringList segments = url.path(QUrl::FullyDecoded).split(QLatin1Char('/'), Qt::SkipEmptyParts);
  if (segments.isEmpty()) return unsupported(text, t, true);
  std::optional<QString> hash;
  if (segments.first() == QLatin1String("joinchat") && segments.size() >= 2)
    hash = segments.at(1);
  else if (segments.first().startsWith(QLatin1Char('+')) && segments.first().size() >= 2)
    hash = segments.first().mid(1);
  if (hash) return invite(text, t, hash->trimmed(), true, hosts);
  std::optional<QString> name;
  // For "/s/some_name" the name is the second segment. When that one is no valid name the fallback
  // below finds none either, as "s" is shorter than four characters.
  if (segments.first() == QLatin1String("s") && segments.size() >= 2) name = extractUsername(segments.at(1));
  if (!name) name = extractUsername(segments.first());
  if (name) return publicName(text, *name, hosts);
  return unsupported(text, t, true);
}

}  // namespace tamrix
