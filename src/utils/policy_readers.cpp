/*
 * Both readers start from policyValueText, so a JSON null ends as an empty text: no integer from
 * one, "useLocal" from the other.
 */
#include "utils/policy_readers.h"

#include "utils/json_text_form.h"

#include <QRegularExpression>

namespace tamrix {

QString policyValueText(const Json& value) { return jsonTextForm(value).value_or(QString()); }

std::optional<int64_t> parsePolicyInt(const Json& value) {
  static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
  const QString text = policyValueText(value).trimmed();
  if (!integer.match(text).hasMatch()) return std::nullopt;
  bool ok = false;
  const qlonglong parsed = text.toLongLong(&ok);
  // The pattern sets no length limit: "9223372036854775808" passes it and is refused here, being
  // one more than 64 bits hold.
  if (!ok) return std::nullopt;
  return static_cast<int64_t>(parsed);
}

QString normalizePolicyMode(const Json& value) {
  const QString text = policyValueText(value).trimmed();
  if (text == QLatin1String("forceEnabled") || text == QLatin1String("forceDisabled")) return text;
  return QStringLiteral("useLocal");
}

}  // namespace tamrix
