#pragma once

#include <QString>

namespace tamrix {

// Whether a request may go out again (a retry, another host, another transport) after it was
// handed to a connection, whichever transport carried it: the server may already have acted on
// it. Reads may; a POST, PATCH or DELETE only when its caller marked it idempotent.
inline bool mayRepeatDeliveredRequest(const QString& method, bool idempotent) {
  const QString m = method.toUpper();
  if (m == QLatin1String("POST") || m == QLatin1String("PATCH") || m == QLatin1String("DELETE")) return idempotent;
  return true;
}

}  // namespace tamrix
