#pragma once

#include "core/json.h"

#include <QCoroTask>
#include <QString>

#include <functional>

namespace tamrix {

class DeviceLinkQrReader;
class QrLoginHandler;

// Where a scanning screen stands: whether it is still shown, how it pushes a route, and the
// services that read the two device codes (either may be missing until its service exists).
struct QrScanContext {
  std::function<bool()> isShown;
  // Throws when the route cannot be reached.
  std::function<void(const QString& location, const Json& extra)> push;
  const DeviceLinkQrReader* deviceLink = nullptr;
  QrLoginHandler* qrLogin = nullptr;
};

// Decides whether a scanned text is one of the two codes of device management rather than a
// contact's: a device-link code goes to "/device-link/scan", a QR sign-in code to the sign-in
// service. False means neither, and the caller reads the text as a contact code.
class QrScanRouter {
public:
  static constexpr const char* kDeviceLinkPrefix = "tamrix://device-link?data=";

  static QCoro::Task<bool> tryHandleSpecialQr(QrScanContext context, QString text);
  static QCoro::Task<bool> tryHandleDeviceLink(QrScanContext context, QString text);
  static bool looksLikeDeviceLink(const QString& text);
  static bool looksLikeQrLogin(const QrScanContext& context, const QString& text);
};

}  // namespace tamrix
