/*
 * Turns a key's text into a fingerprint short enough to compare by eye: 64 hex digits become
 * sixteen groups, 79 characters with the spaces.
 */
#include "services/contacts/qr_key_confirmation_port.h"

#include <QCryptographicHash>
#include <QStringList>

namespace tamrix {

QString QrKeyConfirmation::groupedSha256(const QString& key) {
  const QString hex =
      QString::fromLatin1(QCryptographicHash::hash(key.toUtf8(), QCryptographicHash::Sha256).toHex()).toUpper();
  QStringList groups;
  for (qsizetype i = 0; i < hex.size(); i += 4) groups.append(hex.mid(i, 4));
  return groups.join(QLatin1Char(' '));
}

}  // namespace tamrix
