/*
 * Reduces a server URL to one canonical spelling: "host//api/v1/" becomes "host//api/v1", then
 * "host/", then "host".
 */
#include "services/realtime/realtime_addressing.h"

namespace tamrix {

QString RealtimeAddressing::normalizePublicBaseUrl(const QString& url) const {
  QString out = url.trimmed();
  while (out.endsWith('/')) out.chop(1);
  if (out.endsWith(QStringLiteral("/api/v1"))) out.chop(7);
  while (out.endsWith('/')) out.chop(1);
  return out;
}

}  // namespace tamrix
