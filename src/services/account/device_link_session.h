#pragma once

#include "core/wire_platform.h"
#include "services/account/device_link_qr_payload.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace tamrix {

// A pairing the new device started: what its QR shows and where it polls.
struct DeviceLinkSession {
  QString pairingId;
  QString pairingSecret;
  std::optional<QDateTime> expiresAt;
  QString deviceName;
  QString deviceType = wire::clientPlatform();
  std::optional<QString> serverUrl;

  QString qrString() const { return DeviceLinkQrPayload(1, pairingId, pairingSecret, serverUrl).toQrString(); }
};

}  // namespace tamrix
