// The QR payloads a scan hands over from another device or a web site: the device-link code
// (`DeviceLinkQrPayload::read`: its "tamrix://device-link?data=" form, the sign-in link and raw
// JSON) and the bots' pair-connect and webhook set-up codes (`BotQrPayloads`). Each text is read
// as it is and as the base64url data of a link code. A link code that reads names a pairing id
// and secret, never a server on this computer or its local network, and its own QR text reads
// back to it; a pair or webhook code reads to its named fields or is refused with a text.

#include "core/errors/app_exception.h"
#include "features/bots/controllers/bot_qr_payloads.h"
#include "fuzz_support.h"
#include "services/account/device_link_qr_payload.h"
#include "services/network/public_address_rule.h"

#include <QUrl>

namespace {

using tamrix::BotQrPayloads;
using tamrix::DeviceLinkQrPayload;

const QDateTime kNow = QDateTime(QDate(2025, 3, 5), QTime(12, 30, 15), Qt::UTC);

void readLinkCode(const QString& text) {
  DeviceLinkQrPayload payload;
  try {
    payload = DeviceLinkQrPayload::read(text);
  } catch (const std::exception&) {
    // A format failure of the JSON, base64 or UTF-8 reading, or the code's own refusal.
    return;
  }
  TAMRIX_FUZZ_CHECK(!payload.pairingId.isEmpty() && !payload.pairingSecret.isEmpty());
  if (payload.serverUrl) {
    QUrl url(*payload.serverUrl);
    if (url.host().isEmpty()) url = QUrl(QStringLiteral("https://") + *payload.serverUrl);
    const QString host = url.host();
    TAMRIX_FUZZ_CHECK(host.compare(QLatin1String("localhost"), Qt::CaseInsensitive) != 0);
    const QHostAddress address(host);
    if (!address.isNull()) TAMRIX_FUZZ_CHECK(tamrix::PublicAddressRule::isPublic(address));
  }
  const DeviceLinkQrPayload again = DeviceLinkQrPayload::read(payload.toQrString());
  TAMRIX_FUZZ_CHECK(again.pairingId == payload.pairingId && again.pairingSecret == payload.pairingSecret);
  TAMRIX_FUZZ_CHECK(again.version == payload.version);
  // The server is read once more through the same rule; what passed it once passes again.
  TAMRIX_FUZZ_CHECK(again.serverUrl.has_value() == payload.serverUrl.has_value());
}

void readBotCodes(const QString& text) {
  const auto pair = BotQrPayloads::readPairConnect(text);
  if (const auto* read = std::get_if<tamrix::PairConnectPayload>(&pair)) {
    TAMRIX_FUZZ_CHECK(!read->sessionId.isEmpty());
  } else {
    TAMRIX_FUZZ_CHECK(!std::get<QString>(pair).isEmpty());
  }
  const auto webhook = BotQrPayloads::readWebhookSetup(text, kNow);
  if (const auto* read = std::get_if<tamrix::WebhookSetupPayload>(&webhook)) {
    TAMRIX_FUZZ_CHECK(!read->webhookUrl.isEmpty() && !read->siteName.isEmpty() && !read->host.isEmpty());
    TAMRIX_FUZZ_CHECK(QUrl(read->webhookUrl, QUrl::StrictMode).host() == read->host);
  } else {
    TAMRIX_FUZZ_CHECK(!std::get<QString>(webhook).isEmpty());
  }
}

}  // namespace

TAMRIX_FUZZ_QT_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input = tamrix::fuzz::bytesOf(data, size);
  const QString text = QString::fromUtf8(input);
  readLinkCode(text);
  readBotCodes(text);
  // The same bytes as the data of a link code, the way a scanned device-link QR carries them.
  readLinkCode(QLatin1String(DeviceLinkQrPayload::kPrefix) +
               QString::fromLatin1(input.toBase64(QByteArray::Base64UrlEncoding | QByteArray::OmitTrailingEquals)));
  return 0;
}
