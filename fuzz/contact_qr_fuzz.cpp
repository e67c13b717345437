// Contact cards and contact texts (`ContactQRData::fromQRString`, `parseContactQrText`, which the
// QR scanner and tapped links go through) on texts read from the input. A text either reads or is
// refused with the card's own format error; a card that reads is written back to the same card,
// and its QR text gives its owner's slot id and key again, unless it names no owner.

#include "fuzz_support.h"
#include "services/contacts/contact_qr_data.h"

namespace {

using tamrix::ContactQRData;
using tamrix::Json;

const QDateTime kNow = QDateTime(QDate(2025, 3, 5), QTime(12, 30, 15, 250));

void readText(const QString& text) {
  const std::optional<tamrix::QRParsedData> parsed = tamrix::parseContactQrText(text);
  // Whatever a contact text gives names an account: an id the book can be keyed by.
  if (parsed) TAMRIX_FUZZ_CHECK(!parsed->slotId.trimmed().isEmpty());

  ContactQRData card;
  try {
    card = ContactQRData::fromQRString(text, kNow);
  } catch (const tamrix::ContactQrFormatException&) {
    return;
  }
  const Json written = card.toJson();
  const ContactQRData again = ContactQRData::fromQRString(card.toQRString(), kNow);
  TAMRIX_FUZZ_CHECK(again.toJson() == written);
  TAMRIX_FUZZ_CHECK(again.userId == card.userId && again.publicKey == card.publicKey);
  TAMRIX_FUZZ_CHECK(again.identityPublicKey == card.identityPublicKey && again.deviceId == card.deviceId);
  TAMRIX_FUZZ_CHECK(again.displayName == card.displayName);

  // A card with a blank owner reads as a card but names no one to add, so a scan of it gives nothing.
  const std::optional<tamrix::QRParsedData> scanned = tamrix::parseContactQrText(card.toQRString());
  if (card.userId.trimmed().isEmpty()) {
    TAMRIX_FUZZ_CHECK(!scanned.has_value());
    return;
  }
  TAMRIX_FUZZ_CHECK(scanned.has_value());
  TAMRIX_FUZZ_CHECK(scanned->slotId == card.userId);
  TAMRIX_FUZZ_CHECK(scanned->publicKey == card.publicKey);
}

}  // namespace

TAMRIX_FUZZ_QT_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input = tamrix::fuzz::bytesOf(data, size);
  readText(QString::fromUtf8(input));
  // The same bytes as the base64 payload of a card link, the way a scanned code carries them.
  readText(QLatin1String(ContactQRData::kPrefix) + QString::fromLatin1(input.toBase64()));
  return 0;
}
