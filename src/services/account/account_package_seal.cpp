/*
 * Turns a JSON package into a single base64 text and back. Both directions derive the key from the
 * secret alone, so the envelope has to carry everything else that opening needs: the nonce, the
 * ciphertext and the tag. Opening checks from the outside in and throws at the first layer that
 * does not hold.
 */
#include "services/account/account_package_seal.h"

#include "core/errors/app_exception.h"
#include "services/crypto/crypto_primitives.h"
#include "utils/json_text_form.h"

namespace tamrix {
namespace {

// A JSON value as text: strings as they are, null as empty, anything else in its JSON form.
QByteArray keyOf(const QString& secret) { return crypto::sha256(secret.toUtf8()); }

}  // namespace

QString AccountPackageSeal::seal(const Json& package, const QString& secret) {
  // The key is the same for every package under one secret, and GCM breaks down when a nonce
  // repeats under a key, so each call draws a new one.
  const QByteArray nonce = crypto::randomBytes(12);
  const crypto::GcmSealed sealed = crypto::aesGcmEncrypt(keyOf(secret), nonce, dumpJson(package));
  Json envelope = Json::object();
  envelope["v"] = 1;
  envelope["cipher_text"] = sealed.ciphertext.toBase64().toStdString();
  envelope["nonce"] = nonce.toBase64().toStdString();
  envelope["mac"] = sealed.tag.toBase64().toStdString();
  return QString::fromLatin1(dumpJson(envelope).toBase64());
}

Json AccountPackageSeal::open(const QString& encryptedPackage, const QString& secret) {
  // Whitespace around the text is tolerated, but a character that is not base64 fails the decoding
  // and ends in the same exception as bad JSON.
  const auto wrapperBytes =
      QByteArray::fromBase64Encoding(encryptedPackage.trimmed().toLatin1(), QByteArray::AbortOnBase64DecodingErrors);
  std::optional<Json> wrapper = wrapperBytes ? parseJson(*wrapperBytes) : std::nullopt;
  if (!wrapper || !wrapper->is_object()) throw AppException(QStringLiteral("encrypted_package: wrapper не объект"));
  const QString cipherText = jsonTextOrEmpty(wrapper->value("cipher_text", Json()));
  const QString nonce = jsonTextOrEmpty(wrapper->value("nonce", Json()));
  const QString mac = jsonTextOrEmpty(wrapper->value("mac", Json()));
  if (cipherText.isEmpty() || nonce.isEmpty() || mac.isEmpty())
    throw AppException(QStringLiteral("encrypted_package: отсутствуют поля cipher_text/nonce/mac"));
  const std::optional<QByteArray> plain =
      crypto::aesGcmDecrypt(keyOf(secret), QByteArray::fromBase64(nonce.toLatin1()),
                            QByteArray::fromBase64(cipherText.toLatin1()), QByteArray::fromBase64(mac.toLatin1()));
  if (!plain) throw AppException(QStringLiteral("encrypted_package: проверка подлинности не пройдена"));
  // A matching tag proves the bytes unaltered, not that they hold an object, so the shape is
  // checked separately.
  std::optional<Json> package = parseJson(*plain);
  if (!package || !package->is_object()) throw AppException(QStringLiteral("account package не JSON object"));
  return *package;
}

}  // namespace tamrix
