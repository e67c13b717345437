#pragma once

#include <QByteArray>
#include <QString>

#include <map>

namespace tamrix {

// An HTTP answer that came over QUIC: every status as the server gave it, headers with
// lower-cased names, the body bytes.
struct QuicHttpResponse {
  int statusCode = 0;
  std::map<QString, QString> headers;
  QByteArray body;
};

}  // namespace tamrix
