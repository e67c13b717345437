#pragma once

#include "core/errors/api_exceptions.h"

#include <QNetworkReply>
#include <QString>

#include <memory>

namespace tamrix {

// The failure of an HTTP reply below HTTP, named the way the retry and host-rotation rules of
// `ApiService` look for it ("Failed host lookup", "Connection refused", "TimeoutException").
ApiNetworkException apiNetworkError(QNetworkReply::NetworkError error, const QString& host, const QString& detail);

// Set once the reply's request has been handed to the connection (its head sent, or any of its
// body): from then on the server may act on it even when no answer comes back.
std::shared_ptr<bool> watchRequestHandOver(QNetworkReply* reply);

// `failure` of a request whose hand-over is `handedOver`, no longer repeatable when the rule of
// `mayRepeatDeliveredRequest` forbids sending it again.
ApiNetworkException afterHandOver(ApiNetworkException failure, bool handedOver, const QString& method, bool idempotent);

}  // namespace tamrix
