/*
 * Gives avatar code an absolute picture URL, and the fallback initials for names.
 */
#include "utils/avatar_utils.h"

#include <QRegularExpression>

namespace tamrix {

std::optional<QString> AvatarUtils::resolveUrl(const std::optional<QString>& path, const QString& baseUrl) {
  if (!path) return std::nullopt;
  const QString trimmed = path->trimmed();
  if (trimmed.isEmpty()) return std::nullopt;
  if (trimmed.startsWith(QLatin1String("http://")) || trimmed.startsWith(QLatin1String("https://"))) return trimmed;
  QString base = baseUrl;
  while (base.endsWith(QLatin1Char('/'))) base.chop(1);
  return trimmed.startsWith(QLatin1Char('/')) ? base + trimmed : base + QLatin1Char('/') + trimmed;
}

QString AvatarUtils::initials(const std::optional<QString>& name) {
  const QString trimmed = name ? name->trimmed() : QString();
  if (trimmed.isEmpty()) return QStringLiteral("?");
  static const QRegularExpression spaces(QStringLiteral("\\s+"));
  QString out;
  for (const QString& word : trimmed.split(spaces, Qt::SkipEmptyParts)) {
    // First letters of the first two words only: " anna maria lopez" gives "AM", a single word one
    // letter.
    out += word.at(0);
    if (out.size() == 2) break;
  }
  return out.toUpper();
}

}  // namespace tamrix
