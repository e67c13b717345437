#pragma once

#include "services/api/api_exceptions.h"

#include <QNetworkReply>
#include <QString>

namespace tamrix {

// The failure of an HTTP reply below HTTP, named the way the retry and host-rotation rules of
// `ApiService` look for it ("Failed host lookup", "Connection refused", "TimeoutException").
ApiNetworkException apiNetworkError(QNetworkReply::NetworkError error, const QString& host, const QString& detail);

}  // namespace tamrix
