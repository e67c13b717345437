#include "logging/log_redactor.h"

#include <QRegularExpression>

namespace tamrix {
namespace {

// The name part of a key=value pair that holds a secret: anything ending in token, password,
// secret, signature or private key (any case, with or without separators), or authorization.
const QString kSecretName = QStringLiteral(
    R"((?:[A-Za-z0-9_-]*(?:token|password|passwd|passphrase|secret|signature|private[_-]?key)|authorization|pwd))");

const QRegularExpression& pemBlock() {
  static const QRegularExpression re(
      QStringLiteral(R"(-----BEGIN [A-Z ]*PRIVATE KEY-----[\s\S]*?-----END [A-Z ]*PRIVATE KEY-----)"));
  return re;
}

// "password": "two words" inside JSON text.
const QRegularExpression& quotedPair() {
  static const QRegularExpression re(QStringLiteral(R"re((["']?\b%1["']?\s*:\s*)"(?:[^"\\]|\\.)*")re").arg(kSecretName),
                                     QRegularExpression::CaseInsensitiveOption);
  return re;
}

// token=abc, password: abc, ?token=abc&x=1, Authorization: Bearer abc; a value already hidden
// by its writer (token=TOKEN_HIDDEN) stays as it is.
const QRegularExpression& plainPair() {
  static const QRegularExpression re(
      QStringLiteral(R"(\b(%1)(\s*[=:]\s*)(?!<redacted>|TOKEN_HIDDEN\b)(?:Bearer\s+)?[^\s"'&,;)}\]]+)")
          .arg(kSecretName),
      QRegularExpression::CaseInsensitiveOption);
  return re;
}

const QRegularExpression& bearer() {
  static const QRegularExpression re(QStringLiteral(R"(\bBearer\s+(?!<redacted>)[A-Za-z0-9._~+/=-]+)"),
                                     QRegularExpression::CaseInsensitiveOption);
  return re;
}

// Three base64url parts of a signed web token, wherever they appear.
const QRegularExpression& webToken() {
  static const QRegularExpression re(QStringLiteral(R"(\beyJ[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,}\.[A-Za-z0-9_-]{4,})"));
  return re;
}

const QRegularExpression& sensitiveKey() {
  static const QRegularExpression re(QStringLiteral(R"(^%1$)").arg(kSecretName),
                                     QRegularExpression::CaseInsensitiveOption);
  return re;
}

// Whether `text` holds `word` (lower-case ASCII), ignoring the case of ASCII letters.
bool containsAsciiWord(QStringView text, QLatin1String word) {
  const qsizetype n = text.size();
  const qsizetype m = word.size();
  for (qsizetype i = 0; i + m <= n; ++i) {
    qsizetype k = 0;
    while (k < m) {
      const char16_t c = text[i + k].unicode();
      const char16_t lower = (c >= u'A' && c <= u'Z') ? char16_t(c + 32) : c;
      if (lower != char16_t(word.data()[k])) break;
      ++k;
    }
    if (k == m) return true;
  }
  return false;
}

// Whether a text holds one of the words a secret's name is made of. Every name pattern above needs
// one of them, so a text without any is left alone without running the patterns (logging runs on
// every request and the patterns are the costly part).
bool mayNameASecret(QStringView text) {
  static const QLatin1String kWords[] = {QLatin1String("token"),     QLatin1String("pass"),
                                         QLatin1String("secret"),    QLatin1String("signature"),
                                         QLatin1String("private"),   QLatin1String("authorization"),
                                         QLatin1String("pwd")};
  for (const QLatin1String& word : kWords) {
    if (containsAsciiWord(text, word)) return true;
  }
  return false;
}

}  // namespace

QString LogRedactor::redactText(const QString& text) {
  if (text.isEmpty()) return text;
  QString out = text;
  if (out.contains(QLatin1String("-----BEGIN"))) out.replace(pemBlock(), QStringLiteral("<redacted private key>"));
  if (mayNameASecret(out)) {
    out.replace(quotedPair(), QStringLiteral(R"re(\1"<redacted>")re"));
    out.replace(plainPair(), QStringLiteral("\\1\\2<redacted>"));
  }
  if (containsAsciiWord(out, QLatin1String("bearer"))) {
    out.replace(bearer(), QStringLiteral("Bearer <redacted>"));
  }
  if (out.contains(QLatin1String("eyJ"))) out.replace(webToken(), kMask);
  return out;
}

bool LogRedactor::isSensitiveKey(const QString& key) {
  return mayNameASecret(key) && sensitiveKey().match(key).hasMatch();
}

Json LogRedactor::redactJson(const Json& value) {
  if (value.is_object()) {
    Json out = Json::object();
    for (const auto& [key, item] : value.items()) {
      if (isSensitiveKey(toQString(key)) && (item.is_string() || item.is_object() || item.is_array())) {
        out[key] = toStd(kMask);
      } else {
        out[key] = redactJson(item);
      }
    }
    return out;
  }
  if (value.is_array()) {
    Json out = Json::array();
    for (const auto& item : value) out.push_back(redactJson(item));
    return out;
  }
  if (value.is_string()) return toStd(redactText(toQString(value.get<std::string>())));
  return value;
}

}  // namespace tamrix
