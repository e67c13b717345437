// The account package of a device link (`AccountPackageSeal::open`, behind
// `DeviceLinkService::decryptAccountPackage`) on envelopes read from the input: the first line is
// the secret, the rest the envelope. An envelope opens to a JSON object or is refused with the
// package's own error; an object sealed under the secret opens again to itself, and a sealed
// package with one byte of its ciphertext, nonce or tag changed, or opened under another secret, is
// refused.

#include "core/errors/app_exception.h"
#include "fuzz_support.h"
#include "services/account/account_package_seal.h"

namespace {

using tamrix::AccountPackageSeal;
using tamrix::Json;

bool opens(const QString& envelope, const QString& secret, Json* out = nullptr) {
  try {
    const Json package = AccountPackageSeal::open(envelope, secret);
    TAMRIX_FUZZ_CHECK(package.is_object());
    if (out) *out = package;
    return true;
  } catch (const tamrix::AppException&) {
    return false;
  }
}

// The envelope with one byte of one of its base64 fields changed.
QString altered(const QString& sealed, const char* field, uint8_t at) {
  std::optional<Json> envelope = tamrix::parseJson(QByteArray::fromBase64(sealed.toLatin1()));
  TAMRIX_FUZZ_CHECK(envelope && envelope->is_object());
  QByteArray bytes = QByteArray::fromBase64(QByteArray::fromStdString((*envelope)[field].get<std::string>()));
  TAMRIX_FUZZ_CHECK(!bytes.isEmpty());
  bytes[at % bytes.size()] = char(bytes[at % bytes.size()] ^ 0x01);
  (*envelope)[field] = bytes.toBase64().toStdString();
  return QString::fromLatin1(tamrix::dumpJson(*envelope).toBase64());
}

}  // namespace

TAMRIX_FUZZ_QT_INIT

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const QByteArray input = tamrix::fuzz::bytesOf(data, size);
  const qsizetype newline = input.indexOf('\n');
  const QString secret = QString::fromUtf8(newline < 0 ? QByteArray() : input.left(newline));
  const QByteArray rest = newline < 0 ? input : input.mid(newline + 1);

  opens(QString::fromLatin1(rest), secret);
  // The rest as the envelope's JSON itself, base64 as the server relays it.
  Json opened;
  const QString wrapped = QString::fromLatin1(rest.toBase64());
  opens(wrapped, secret, &opened);

  // A package of the input's JSON object (or of the input's text), sealed and opened again.
  std::optional<Json> parsed = tamrix::parseJson(rest);
  Json package =
      parsed && parsed->is_object() ? *parsed : Json{{"secure_storage", Json{{"text", rest.toHex().toStdString()}}}};
  const QString sealed = AccountPackageSeal::seal(package, secret);
  Json back;
  TAMRIX_FUZZ_CHECK(opens(sealed, secret, &back));
  TAMRIX_FUZZ_CHECK(back == package);
  const uint8_t at = size > 0 ? data[0] : 0;
  for (const char* field : {"cipher_text", "nonce", "mac"})
    TAMRIX_FUZZ_CHECK(!opens(altered(sealed, field, at), secret));
  TAMRIX_FUZZ_CHECK(!opens(sealed, secret + QLatin1Char('x')));
  return 0;
}
