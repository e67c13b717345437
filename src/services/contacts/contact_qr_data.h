#pragma once

#include "core/errors/app_exception.h"
#include "core/json.h"

#include <QDateTime>
#include <QString>

#include <optional>

namespace tamrix {

// A text that is no contact card; the message is "Неверный формат QR-кода: <cause>".
class ContactQrFormatException : public AppException {
public:
  explicit ContactQrFormatException(const QString& cause)
      : AppException(QStringLiteral("Неверный формат QR-кода: ") + cause) {}
};

// The card one user shows as a QR code or sends as a link, so that another can add them and learn
// their keys. It carries no signature: whoever hands a card over can put any key in it.
struct ContactQRData {
  static constexpr const char* kPrefix = "tamrix://contact?data=";
  static constexpr const char* kSlotLinkPrefix = "tamrix://contact/";

  QString userId;  // the owner's slot id
  QString publicKey;
  std::optional<QString> identityPublicKey;
  std::optional<QString> deviceId;
  std::optional<QString> displayName;
  QDateTime timestamp;

  // Keys in their written order; the time in local time without a zone.
  Json toJson() const;
  // "tamrix://contact?data=" and the standard base64 of the compact card JSON.
  QString toQRString() const;
  static QString slotLink(const QString& slotId) { return QLatin1String(kSlotLinkPrefix) + slotId; }

  // Throw `ContactQrFormatException`. A missing time reads as `now` (the current time when none).
  static ContactQRData fromJson(const Json& map, const std::optional<QDateTime>& now = std::nullopt);
  // From the card text, or from the card JSON itself.
  static ContactQRData fromQRString(const QString& text, const std::optional<QDateTime>& now = std::nullopt);
};

// What a scanned or tapped contact text gave: always a slot id, and the keys of a full card.
struct QRParsedData {
  QString slotId;
  std::optional<QString> publicKey;
  std::optional<QString> identityPublicKey;
  std::optional<QString> deviceId;
  std::optional<QString> displayName;
};

// Any contact text as a slot id (and a card's keys): a bare six-character id, a slot link, a card,
// else the first six-letter-or-digit run of a text without a scheme; none otherwise. A "tamrix://"
// text that is no readable card gives none rather than the letters of its scheme.
std::optional<QRParsedData> parseContactQrText(const QString& text);

}  // namespace tamrix
