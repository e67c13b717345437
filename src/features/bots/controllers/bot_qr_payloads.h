#pragma once

#include "core/json.h"

#include <QDateTime>
#include <QString>

#include <variant>

namespace tamrix {

// A pair-connect QR: the pairing session on the server and the service's own name, if any.
struct PairConnectPayload {
  QString sessionId;
  QString siteName;  // empty when the QR names none
};

// A webhook set-up QR: the three values sent on unchanged, and the address's host.
struct WebhookSetupPayload {
  QString webhookUrl;
  QString siteName;
  QString expiresAt;
  QString host;
};

// The bot QR codes the client scans, checked as the screens explain them: each refusal is the text
// the error dialog shows. The integration QR is the outside service's to scan; both readers say so.
class BotQrPayloads {
public:
  BotQrPayloads() = delete;

  static constexpr const char* kPairType = "tamrix-pair-connect";
  static constexpr const char* kWebhookType = "tamrix-webhook-setup";
  static constexpr const char* kIntegrationType = "tamrix-bot-integration";

  // The whole text as a JSON object, or a link whose query parameter `p` holds it percent-encoded.
  static std::variant<PairConnectPayload, QString> readPairConnect(const QString& scanned);
  // The whole text as one JSON object; `now` decides whether the offer has run out.
  static std::variant<WebhookSetupPayload, QString> readWebhookSetup(const QString& scanned, const QDateTime& now);
};

}  // namespace tamrix
