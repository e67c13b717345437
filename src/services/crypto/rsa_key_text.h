#pragma once

#include "services/crypto/crypto_primitives.h"

#include <QString>

#include <optional>

namespace tamrix {

// The one serialised form of RSA keys: "RSA-PRIVATE:v1:<n>:<d>:<p>:<q>" and
// "RSA-PUBLIC:v1:<n>:<e>", numbers in lower-case hexadecimal without leading zeros. Readers on the
// main loop and on worker threads share these functions.
class RsaKeyText {
public:
  static QString publicKeyToText(const crypto::Pkey& key);
  static QString privateKeyToText(const crypto::Pkey& key);

  // Throw `E2eError` (format) "Ошибка парсинга приватного ключа: <reason>" /
  // "Ошибка парсинга публичного ключа: <reason>".
  static crypto::Pkey parsePrivate(const QString& text);
  static crypto::Pkey parsePublic(const QString& text);
  // The worker's unwrap copy: a wrong shape fails with "Неверный формат приватного ключа" alone.
  static crypto::Pkey parsePrivateUnprefixed(const QString& text);

  // "RSA-PUBLIC", the private text's version, its n and "10001"; nullopt when the text does not
  // have the private shape.
  static std::optional<QString> publicTextFromPrivateText(const QString& privateText);

  // Characters 15 to 24 of a key text: the only part of a key that may appear in logs.
  static QString logFingerprint(const QString& keyText);

  static QString toHex(const QByteArray& bigEndian);
  // nullopt unless the text is a non-empty run of hexadecimal digits.
  static std::optional<QByteArray> fromHex(const QString& hex);
};

}  // namespace tamrix
