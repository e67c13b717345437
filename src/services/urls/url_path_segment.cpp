/*
 * Escapes reserved characters such as "/"; percent-encoding leaves dots alone, hence the explicit
 * refusal of "." and "..".
 */
#include "services/urls/url_path_segment.h"

#include <QUrl>

namespace tamrix {

std::optional<QString> encodeUrlPathSegment(const QString& id) {
  if (id.isEmpty() || id == QLatin1String(".") || id == QLatin1String("..")) return std::nullopt;
  return QString::fromLatin1(QUrl::toPercentEncoding(id));
}

}  // namespace tamrix
