/*
 * Converts RSA keys to and from colon-separated text: a tag, a version, then the numbers in hex, n
 * and e for a public key, n, d, p and q for a private one. Both parsers split the text, check the
 * tag, decode each number through requireHex and report failures as format errors. Parsed public
 * keys are remembered by text in a mutex-guarded memo that all threads share; private keys are
 * parsed anew each time.
 */
#include "services/crypto/rsa_key_text.h"

#include "services/crypto/e2e_error.h"

#include <QHash>
#include <QMutex>
#include <QStringList>

namespace tamrix {

namespace {

const QString kPrivateTag = QStringLiteral("RSA-PRIVATE");
const QString kPublicTag = QStringLiteral("RSA-PUBLIC");
const QString kPrivateShape = QStringLiteral("Неверный формат приватного ключа");
const QString kPublicShape = QStringLiteral("Неверный формат публичного ключа");

// Turns fromHex's empty result into a format error that names the number and quotes at most 16
// characters of it.
QByteArray requireHex(const QString& element, const char* what) {
  auto bytes = RsaKeyText::fromHex(element);
  if (!bytes)
    throw E2eError::format(
        QStringLiteral("Invalid radix-16 number (%1): %2").arg(QLatin1String(what), element.left(16)));
  return *bytes;
}

// Parsed public keys by their text. A text goes to the same few recipient devices again and again,
// and building the key from its numbers costs about as much as the wrap it is parsed for. Shared by
// the main loop and the workers (an EVP_PKEY is safe to use from several threads at once).
class PublicKeyMemo {
public:
  static constexpr qsizetype kMaxKeys = 512;

  std::optional<crypto::Pkey> find(const QString& text) {
    QMutexLocker lock(&_mutex);
    auto it = _keys.constFind(text);
    if (it == _keys.constEnd()) return std::nullopt;
    return *it;
  }
  void keep(const QString& text, const crypto::Pkey& key) {
    QMutexLocker lock(&_mutex);
    // A full memo is emptied outright instead of evicting single entries; a dropped key only costs
    // another parse.
    if (_keys.size() >= kMaxKeys) _keys.clear();
    _keys.insert(text, key);
  }

private:
  QMutex _mutex;
  QHash<QString, crypto::Pkey> _keys;
};

PublicKeyMemo& publicKeyMemo() {
  // Never deleted, so a worker still running at exit does not find it destroyed.
  static PublicKeyMemo* memo = new PublicKeyMemo();
  return *memo;
}

crypto::Pkey parsePrivateShape(const QString& text) {
  const QStringList parts = text.split(QLatin1Char(':'));
  // The count is checked first because parts[2] and parts[3] are read below; the primes get their
  // own check and message.
  if (parts.size() < 4 || parts[0] != kPrivateTag) throw E2eError::format(kPrivateShape);
  const QByteArray n = requireHex(parts[2], "n");
  const QByteArray d = requireHex(parts[3], "d");
  if (parts.size() < 6 || parts[4].isEmpty() || parts[5].isEmpty())
    throw E2eError::format(QStringLiteral("Приватный ключ без простых множителей p и q"));
  const QByteArray p = requireHex(parts[4], "p");
  const QByteArray q = requireHex(parts[5], "q");
  try {
    return crypto::rsaPrivateFromNumbers(n, d, p, q);
  } catch (const crypto::CryptoFailure& failure) {
    throw E2eError::format(QString::fromUtf8(failure.what()));
  }
}

}  // namespace

QString RsaKeyText::toHex(const QByteArray& bigEndian) {
  QString hex = QString::fromLatin1(bigEndian.toHex());
  // Bytes 01 00 01 give "010001" and then "10001". The bound keeps the last digit, so zero stays
  // "0".
  qsizetype zeros = 0;
  while (zeros < hex.size() - 1 && hex[zeros] == QLatin1Char('0')) ++zeros;
  return hex.mid(zeros);
}

std::optional<QByteArray> RsaKeyText::fromHex(const QString& hex) {
  if (hex.isEmpty()) return std::nullopt;
  // Checked by hand because QByteArray::fromHex skips characters that are not hex digits: "1x0"
  // would quietly read as "10".
  for (QChar c : hex) {
    const bool digit = (c >= QLatin1Char('0') && c <= QLatin1Char('9')) ||
                       (c >= QLatin1Char('a') && c <= QLatin1Char('f')) ||
                       (c >= QLatin1Char('A') && c <= QLatin1Char('F'));
    if (!digit) return std::nullopt;
  }
  QByteArray even = hex.toLatin1();
  // toHex may leave an odd count of digits; "10001" is padded back to "010001", three whole bytes.
  if (even.size() % 2) even.prepend('0');
  return QByteArray::fromHex(even);
}

QString RsaKeyText::publicKeyToText(const crypto::Pkey& key) {
  const auto numbers = crypto::rsaNumbers(key, false);
  return QStringList{kPublicTag, QStringLiteral("v1"), toHex(numbers.n), toHex(numbers.e)}.join(QLatin1Char(':'));
}

QString RsaKeyText::privateKeyToText(const crypto::Pkey& key) {
  const auto numbers = crypto::rsaNumbers(key, true);
  return QStringList{kPrivateTag,      QStringLiteral("v1"), toHex(numbers.n),
                     toHex(numbers.d), toHex(numbers.p),     toHex(numbers.q)}
      .join(QLatin1Char(':'));
}

crypto::Pkey RsaKeyText::parsePrivate(const QString& text) {
  try {
    return parsePrivateShape(text);
  } catch (const E2eError& error) {
    throw E2eError::format(QStringLiteral("Ошибка парсинга приватного ключа: ") + error.message());
  }
}

crypto::Pkey RsaKeyText::parsePrivateUnprefixed(const QString& text) { return parsePrivateShape(text); }

crypto::Pkey RsaKeyText::parsePublic(const QString& text) {
  // A hit skips splitting and decoding. The match is on the exact text, so the same key in other
  // letter case is a separate entry.
  if (auto known = publicKeyMemo().find(text)) return *known;
  try {
    const QStringList parts = text.split(QLatin1Char(':'));
    if (parts.size() < 4 || parts[0] != kPublicTag) throw E2eError::format(kPublicShape);
    const QByteArray n = requireHex(parts[2], "n");
    const QByteArray e = requireHex(parts[3], "e");
    try {
      crypto::Pkey key = crypto::rsaPublicFromNumbers(n, e);
      // Kept only once the key is built, so a bad text is parsed again and throws each time.
      publicKeyMemo().keep(text, key);
      return key;
    } catch (const crypto::CryptoFailure& failure) {
      throw E2eError::format(QString::fromUtf8(failure.what()));
    }
  } catch (const E2eError& error) {
    throw E2eError::format(QStringLiteral("Ошибка парсинга публичного ключа: ") + error.message());
  }
}

// Builds the text without parsing any number: version and modulus are carried over as they stand.
// The private text holds no public exponent, so hex 10001 (65537) is assumed, and the result fits
// only keys made with it.
std::optional<QString> RsaKeyText::publicTextFromPrivateText(const QString& privateText) {
  const QStringList parts = privateText.split(QLatin1Char(':'));
  if (parts.size() < 4 || parts[0] != kPrivateTag) return std::nullopt;
  return QStringList{kPublicTag, parts[1], parts[2], QStringLiteral("10001")}.join(QLatin1Char(':'));
}

// "RSA-PRIVATE:v1:" is 15 characters long, so the slice is the first ten digits of the modulus;
// after the 14 of "RSA-PUBLIC:v1:" it starts at the second digit. The two texts of one pair
// therefore log different slices.
QString RsaKeyText::logFingerprint(const QString& keyText) { return keyText.mid(15, 10); }

}  // namespace tamrix
