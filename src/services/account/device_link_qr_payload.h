#pragma once

#include "core/json.h"
#include "services/account/device_link_qr_reader.h"

#include <QString>

#include <optional>

namespace tamrix {

// The content of a link QR code: pairing id, pairing secret and the server the pairing lives on.
// As a reader it tells the scan router whether a text is a link code.
class DeviceLinkQrPayload : public DeviceLinkQrReader {
public:
  static constexpr const char* kPrefix = "tamrix://device-link?data=";

  DeviceLinkQrPayload() = default;
  DeviceLinkQrPayload(int version, QString pairingId, QString pairingSecret, std::optional<QString> serverUrl)
      : version(version),
        pairingId(std::move(pairingId)),
        pairingSecret(std::move(pairingSecret)),
        serverUrl(std::move(serverUrl)) {}

  int version = 1;
  QString pairingId;
  QString pairingSecret;
  std::optional<QString> serverUrl;

  // Throws `AppException` (or a JSON/base64 format failure) when `text` is no link code.
  static DeviceLinkQrPayload read(const QString& text);
  static DeviceLinkQrPayload fromJson(const Json& json);
  Json toJson() const;
  QString toQrString() const;

  // The server a link names: trimmed, normalised, and none for a local or private host.
  static std::optional<QString> linkServer(const QString& value);
  static bool isLocalOrPrivateHost(const QString& host);

  void fromQrString(const QString& text) const override { (void)read(text); }

  bool operator==(const DeviceLinkQrPayload& other) const {
    return version == other.version && pairingId == other.pairingId && pairingSecret == other.pairingSecret &&
           serverUrl == other.serverUrl;
  }
};

}  // namespace tamrix
