/*
 * Reduces loosely typed payload values and location strings to ids and texts, and builds locations
 * from them. Nothing here keeps state. Ids in text form, from a payload, a path segment or a
 * `chatId` query value, pass through one integer parser, so they are accepted or refused alike.
 * One blank rule serves reading and writing: a parameter that would read back as absent is never
 * written.
 */
#include "navigation/navigation_values.h"

#include "router/route_location.h"
#include "utils/tmx_identity_scope.h"

#include <QStringList>
#include <QUrl>

#include <cmath>
#include <limits>
#include <utility>
#include <vector>

namespace tamrix {
namespace {

bool isShellPath(const QString& path) { return path == QLatin1String("/") || path == QLatin1String("/home"); }

// Splits while the path is still percent-encoded and decodes each piece afterwards, so an encoded
// slash inside a segment does not become a separator. Empty pieces are dropped: "/chat//7/?x=1"
// gives "chat" and "7".
QStringList pathSegments(const QString& location) {
  const QUrl url(location.trimmed(), QUrl::TolerantMode);
  QStringList segments;
  for (const QString& segment : url.path(QUrl::FullyEncoded).split(QLatin1Char('/'), Qt::SkipEmptyParts))
    segments << QUrl::fromPercentEncoding(segment.toUtf8());
  return segments;
}

// Keys are written as they stand, so they must already be fit for a query; only values are trimmed
// and encoded. `path` must not carry a query of its own, because "?" is added without looking for
// one. Pairs keep the order given.
QString withQuery(QString path, const std::vector<std::pair<QString, std::optional<QString>>>& parameters) {
  QStringList pairs;
  for (const auto& [key, value] : parameters) {
    const auto normalized = NavigationValues::normalizedOptionalString(value);
    if (!normalized) continue;
    pairs << key + QLatin1Char('=') + RouteLocation::encodeQueryComponent(*normalized);
  }
  if (pairs.isEmpty()) return path;
  return path + QLatin1Char('?') + pairs.join(QLatin1Char('&'));
}

}  // namespace

std::optional<QString> NavigationValues::normalizedOptionalString(const std::optional<QString>& value) {
  if (!value) return std::nullopt;
  const QString trimmed = value->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  return trimmed;
}

std::optional<QString> NavigationValues::normalizedOptionalString(const Json& value) {
  return normalizedOptionalString(TmxIdentityScope::textForm(value));
}

std::optional<int64_t> NavigationValues::parsePositiveInt(const Json& value) {
  if (value.is_null()) return std::nullopt;
  // Numbers leave here, before the text route, because the literal parser refuses the "." of a
  // fraction.
  if (value.is_number()) return TmxIdentityScope::positiveFromNumber(value);
  const auto text = TmxIdentityScope::textForm(value);
  if (!text) return std::nullopt;
  return parsePositiveInt(*text);
}

// Sign and prefix are taken off by hand, one of each and in that order: "+0x1F" gives 31, while
// "+-5" fails at the digit check. A negative literal is parsed and then refused.
std::optional<int64_t> NavigationValues::parsePositiveInt(const QString& text) {
  QString literal = text.trimmed();
  bool negative = false;
  if (literal.startsWith(QLatin1Char('+')) || literal.startsWith(QLatin1Char('-'))) {
    negative = literal.startsWith(QLatin1Char('-'));
    literal = literal.mid(1);
  }
  int base = 10;
  if (literal.startsWith(QLatin1String("0x"), Qt::CaseInsensitive)) {
    base = 16;
    literal = literal.mid(2);
  }
  // Reached by blank text and also by a lone sign or a lone "0x".
  if (literal.isEmpty()) return std::nullopt;
  for (const QChar c : literal) {
    const bool digit = c >= QLatin1Char('0') && c <= QLatin1Char('9');
    const bool hexLetter =
        (c >= QLatin1Char('a') && c <= QLatin1Char('f')) || (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    if (!digit && !(base == 16 && hexLetter)) return std::nullopt;
  }
  bool ok = false;
  // `ok` turns false above 9223372036854775807, so an id that is too large yields none instead of
  // a wrapped number.
  const qlonglong n = literal.toLongLong(&ok, base);
  if (!ok || negative || n <= 0) return std::nullopt;
  return static_cast<int64_t>(n);
}

// Order is priority: the first usable candidate wins, and it is returned trimmed.
std::optional<QString> NavigationValues::firstNonEmptyString(std::initializer_list<const Json*> candidates) {
  for (const Json* candidate : candidates) {
    if (!candidate) continue;
    if (auto text = normalizedOptionalString(*candidate)) return text;
  }
  return std::nullopt;
}

// The pointer refers into `map`, so it is valid only while that map lives and keeps the entry. A
// key that holds JSON null gives a non-null pointer to a null value, unlike an absent key.
const Json* NavigationValues::field(const Json& map, const char* key) {
  if (!map.is_object()) return nullptr;
  const auto it = map.find(key);
  return it == map.end() ? nullptr : &*it;
}

// Segments after the id are ignored: "/chat/42/info" gives 42, "/chat" gives none.
std::optional<int64_t> NavigationValues::chatIdOfLocation(const QString& location) {
  const QStringList segments = pathSegments(location);
  if (segments.size() < 2 || segments.first() != QLatin1String("chat")) return std::nullopt;
  return parsePositiveInt(segments.at(1));
}

// `scrollTo` does not count: "/?chatId=5&scrollTo=9" is still bare, "/?chatId=5&title=Ann" is not.
// A blank title or type is the same as none. An empty location stops at the validity check.
bool NavigationValues::isBareShellChatLocation(const QString& location) {
  if (!QUrl(location.trimmed(), QUrl::TolerantMode).isValid()) return false;
  const RouteLocation parsed = RouteLocation::parse(location);
  if (!isShellPath(parsed.path())) return false;
  const auto chatId = parsed.queryValue(QStringLiteral("chatId"));
  if (!chatId || !parsePositiveInt(*chatId)) return false;
  return !normalizedOptionalString(parsed.queryValue(QStringLiteral("title"))) &&
         !normalizedOptionalString(parsed.queryValue(QStringLiteral("type")));
}

bool NavigationValues::isChatLikeLocation(const QString& location) {
  if (chatIdOfLocation(location)) return true;
  const RouteLocation parsed = RouteLocation::parse(location);
  const QString& path = parsed.path();
  if (path == QLatin1String("/notes") || path == QLatin1String("/notes/local") || path == QLatin1String("/call") ||
      path.startsWith(QLatin1String("/call/")))
    return true;
  if (!isShellPath(path)) return false;
  const auto chatId = parsed.queryValue(QStringLiteral("chatId"));
  return chatId && parsePositiveInt(*chatId);
}

// Compares the raw string, without trimming or parsing, and is narrower than `isChatLikeLocation`:
// "/call/7" is chat-like but no call location here.
bool NavigationValues::isCallLocation(const QString& location) {
  return location == QLatin1String("/call") || location.startsWith(QLatin1String("/call?"));
}

// With id 42, message "9" and a blank title and type the result is "/chat/42?scrollTo=9".
// `chatIdOfLocation` reads the id back only if it is positive.
QString NavigationValues::stackedChatLocation(int64_t chatId, const std::optional<QString>& messageId,
                                              const std::optional<QString>& title, const std::optional<QString>& type) {
  return withQuery(
      QStringLiteral("/chat/") + QString::number(chatId),
      {{QStringLiteral("title"), title}, {QStringLiteral("type"), type}, {QStringLiteral("scrollTo"), messageId}});
}

// The id goes through the query too and is never blank, so "?chatId=" is present whatever else is
// left out.
QString NavigationValues::splitChatShellLocation(int64_t chatId, const std::optional<QString>& messageId,
                                                 const std::optional<QString>& title,
                                                 const std::optional<QString>& type) {
  return withQuery(QStringLiteral("/"), {{QStringLiteral("chatId"), QString::number(chatId)},
                                         {QStringLiteral("title"), title},
                                         {QStringLiteral("type"), type},
                                         {QStringLiteral("scrollTo"), messageId}});
}

}  // namespace tamrix
