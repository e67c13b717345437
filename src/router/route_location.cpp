/*
 * Splits location text into a path and a query, and keeps the query both as raw encoded text and
 * as decoded pairs. `parse` goes through `fromUrl`, which fills the fields; lookups read the
 * decoded pairs, while `toString` joins the path and the raw query. Scheme, host and fragment are
 * dropped on the way.
 */
#include "router/route_location.h"

#include <QByteArray>

namespace tamrix {

namespace {

bool isUnreservedQueryByte(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '.' ||
         c == '_' || c == '~';
}

// "chat/5/" becomes "/chat/5", and an empty path becomes "/".
QString canonicalPath(QString path) {
  if (path.isEmpty()) return QStringLiteral("/");
  // Routes are absolute. A relative path kept as it is would not read back as itself: in
  // "o:x/y" the text before the colon reads as a scheme the next time.
  if (!path.startsWith(QLatin1Char('/'))) path.prepend(QLatin1Char('/'));
  while (path.size() > 1 && path.endsWith(QLatin1Char('/'))) path.chop(1);
  return path;
}

}  // namespace

RouteLocation RouteLocation::parse(const QString& location) {
  return fromUrl(QUrl(location.trimmed(), QUrl::TolerantMode));
}

RouteLocation RouteLocation::fromUrl(const QUrl& url) {
  RouteLocation result;
  // The path stays percent-encoded, because `RouteTable::match` decodes the segments it captures;
  // decoding here as well would do it twice.
  result._path = canonicalPath(url.path(QUrl::FullyEncoded));
  result._rawQuery = url.query(QUrl::FullyEncoded);
  if (result._rawQuery.isEmpty()) return result;
  for (const QString& pair : result._rawQuery.split(QLatin1Char('&'), Qt::SkipEmptyParts)) {
    const qsizetype eq = pair.indexOf(QLatin1Char('='));
    // Decoding comes after the split, so an encoded `%26` or `%3D` stays inside its key or value.
    // Only the first "=" separates: "x=a=b" gives the value "a=b".
    const QString key = decodeQueryComponent(eq < 0 ? pair : pair.left(eq));
    const QString value = eq < 0 ? QString() : decodeQueryComponent(pair.mid(eq + 1));
    bool replaced = false;
    for (auto& item : result._query) {
      if (item.first == key) {
        item.second = value;
        replaced = true;
        break;
      }
    }
    if (!replaced) result._query.emplace_back(key, value);
  }
  return result;
}

std::optional<QString> RouteLocation::queryValue(const QString& key) const {
  for (const auto& item : _query) {
    if (item.first == key) return item.second;
  }
  return std::nullopt;
}

QString RouteLocation::toString() const {
  if (_rawQuery.isEmpty()) return _path;
  return _path + QLatin1Char('?') + _rawQuery;
}

QString RouteLocation::encodeQueryComponent(const QString& text) {
  const QByteArray utf8 = text.toUtf8();
  QString out;
  out.reserve(utf8.size() * 3);
  static const char hex[] = "0123456789ABCDEF";
  for (const char c : utf8) {
    if (isUnreservedQueryByte(c)) {
      out += QLatin1Char(c);
    } else if (c == ' ') {
      out += QLatin1Char('+');
    } else {
      // Where char is signed, a byte such as 0xC3 is negative, and the shift would index before
      // `hex`.
      const auto byte = static_cast<unsigned char>(c);
      out += QLatin1Char('%');
      out += QLatin1Char(hex[byte >> 4]);
      out += QLatin1Char(hex[byte & 0x0F]);
    }
  }
  return out;
}

QString RouteLocation::decodeQueryComponent(const QString& text) {
  QByteArray bytes = text.toUtf8();
  // Blanks are restored before the escapes, so `%2B` still decodes to a real plus.
  bytes.replace('+', ' ');
  return QString::fromUtf8(QByteArray::fromPercentEncoding(bytes));
}

}  // namespace tamrix
