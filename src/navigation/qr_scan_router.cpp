/*
 * Tries a scanned text as a device link first and as a QR sign-in second, and answers false when
 * neither took it. The coroutines take context and text by value, so their copies outlive a
 * suspension.
 */
#include "navigation/qr_scan_router.h"

#include "logging/logger.h"
#include "services/account/device_link_qr_reader.h"
#include "services/account/qr_login_handler.h"

namespace tamrix {

namespace {

// A context without an `isShown` callback counts as shown.
bool shown(const QrScanContext& context) { return !context.isShown || context.isShown(); }

}  // namespace

bool QrScanRouter::looksLikeDeviceLink(const QString& text) {
  return text.trimmed().startsWith(QLatin1String(kDeviceLinkPrefix));
}

bool QrScanRouter::looksLikeQrLogin(const QrScanContext& context, const QString& text) {
  return context.qrLogin && context.qrLogin->recognises(text);
}

QCoro::Task<bool> QrScanRouter::tryHandleDeviceLink(QrScanContext context, QString text) {
  const QString trimmed = text.trimmed();
  if (trimmed.isEmpty() || !looksLikeDeviceLink(trimmed) || !context.deviceLink) co_return false;
  try {
    // Called only to validate: the result is dropped and the route receives the trimmed text. A
    // throw means a malformed code.
    context.deviceLink->fromQrString(trimmed);
  } catch (const std::exception& error) {
    AppLogger::instance().w(QStringLiteral("QR_SCAN: invalid device-link QR: ") + QString::fromUtf8(error.what()));
    co_return false;
  }
  try {
    // Thrown inside the `try` so that a missing callback ends like a failed push, with a log line
    // and false.
    if (!context.push) throw std::runtime_error("no navigator");
    context.push(QStringLiteral("/device-link/scan"), Json{{"qr", toStd(trimmed)}});
  } catch (const std::exception& error) {
    AppLogger::instance().w(QStringLiteral("QR_SCAN: failed to navigate to device-link scan: ") + QString::fromUtf8(error.what()));
    co_return false;
  }
  co_return true;
}

QCoro::Task<bool> QrScanRouter::tryHandleSpecialQr(QrScanContext context, QString text) {
  const bool deviceLink = co_await tryHandleDeviceLink(context, text);
  if (deviceLink) co_return true;
  // Checked after the await, since the screen may have closed meanwhile. `looksLikeQrLogin` also
  // ensures that `qrLogin` is not null below.
  if (!shown(context) || !looksLikeQrLogin(context, text)) co_return false;
  const bool handled = co_await context.qrLogin->tryHandleQrLogin(text);
  co_return handled;
}

}  // namespace tamrix
