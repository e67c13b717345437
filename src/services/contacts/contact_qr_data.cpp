/*
 * Writes a contact card as JSON and as prefixed base64 text, reads both back, and reduces scanned
 * text to a slot id with whatever keys came along. `toQRString` wraps `toJson`, and `fromQRString`
 * undoes that wrapping before `fromJson` checks the members. Bad cards travel as
 * `ContactQrFormatException`, which `parseContactQrText` catches so that it can go on to looser
 * readings; their order decides what a text means.
 */
#include "services/contacts/contact_qr_data.h"

#include "utils/map_readers.h"

#include <QByteArray>
#include <QRegularExpression>

#include <algorithm>
#include <cstring>

namespace tamrix {

namespace {

// Optional does not mean lenient: a `device_id` of 5 throws and rejects the whole card instead of
// being turned into text.
std::optional<QString> cardTextOrNull(const Json& map, const char* key) {
  const Json* v = mapread::present(map, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw ContactQrFormatException(QStringLiteral("%1 is not text").arg(QLatin1String(key)));
  return toQString(v->get_ref<const std::string&>());
}

// An empty string passes here; `parseContactQrText` is what turns away a blank owner.
QString requiredCardText(const Json& map, const char* key) {
  const Json* v = mapread::present(map, key);
  if (!v || !v->is_string()) throw ContactQrFormatException(QStringLiteral("%1 is missing").arg(QLatin1String(key)));
  return toQString(v->get_ref<const std::string&>());
}

bool isSlotChar(QChar c) {
  return (c >= QLatin1Char('A') && c <= QLatin1Char('Z')) || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

QRParsedData slotOnly(QString slot) {
  QRParsedData parsed;
  parsed.slotId = std::move(slot);
  return parsed;
}

}  // namespace

Json ContactQRData::toJson() const {
  Json out = Json::object();
  out["user_id"] = toStd(userId);
  out["public_key"] = toStd(publicKey);
  if (identityPublicKey) out["identity_public_key"] = toStd(*identityPublicKey);
  if (deviceId) out["device_id"] = toStd(*deviceId);
  // An absent name is written as an explicit null, while the absent optional members above are
  // left out.
  out["display_name"] = displayName ? Json(toStd(*displayName)) : Json(nullptr);
  // The written text has no zone and Qt reads such a text as local time, so the conversion must
  // come first: 12:00 UTC is written as 15:00 at UTC+3.
  const QDateTime local = timestamp.timeSpec() == Qt::LocalTime ? timestamp : timestamp.toLocalTime();
  out["timestamp"] = toStd(local.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz")));
  return out;
}

QString ContactQRData::toQRString() const {
  return QLatin1String(kPrefix) + QString::fromLatin1(dumpJson(toJson()).toBase64());
}

ContactQRData ContactQRData::fromJson(const Json& map, const std::optional<QDateTime>& now) {
  if (!map.is_object()) throw ContactQrFormatException(QStringLiteral("not an object"));
  ContactQRData card;
  card.userId = requiredCardText(map, "user_id");
  card.publicKey = requiredCardText(map, "public_key");
  card.identityPublicKey = cardTextOrNull(map, "identity_public_key");
  card.deviceId = cardTextOrNull(map, "device_id");
  card.displayName = cardTextOrNull(map, "display_name");
  (void)cardTextOrNull(map, "signature");
  // Only a missing time is filled in; one that is there but does not parse rejects the card.
  if (const auto time = cardTextOrNull(map, "timestamp")) {
    card.timestamp = QDateTime::fromString(*time, Qt::ISODateWithMs);
    if (!card.timestamp.isValid()) throw ContactQrFormatException(QStringLiteral("bad timestamp ") + *time);
  } else {
    card.timestamp = now ? *now : QDateTime::currentDateTime();
  }
  return card;
}

ContactQRData ContactQRData::fromQRString(const QString& text, const std::optional<QDateTime>& now) {
  QByteArray bytes;
  if (text.startsWith(QLatin1String(kPrefix))) {
    // By default Qt skips characters outside the base64 alphabet; aborting makes a damaged text an
    // error instead of parsing altered bytes as JSON.
    const auto decoded = QByteArray::fromBase64Encoding(text.mid(int(strlen(kPrefix))).toLatin1(),
                                                        QByteArray::AbortOnBase64DecodingErrors);
    if (!decoded) throw ContactQrFormatException(QStringLiteral("bad base64"));
    bytes = *decoded;
  } else {
    bytes = text.toUtf8();
  }
  const auto json = parseJson(bytes);
  if (!json) throw ContactQrFormatException(QStringLiteral("bad JSON"));
  return fromJson(*json, now);
}

std::optional<QRParsedData> parseContactQrText(const QString& text) {
  const QString bare = text.trimmed().toUpper();
  if (bare.size() == 6 && std::all_of(bare.begin(), bare.end(), isSlotChar)) return slotOnly(bare);
  if (text.startsWith(QLatin1String(ContactQRData::kSlotLinkPrefix)) && !text.contains(QLatin1String("?data="))) {
    // A slot link without a slot names no one: there is nothing to add.
    const QString slot = text.mid(int(strlen(ContactQRData::kSlotLinkPrefix))).toUpper();
    if (slot.trimmed().isEmpty()) return std::nullopt;
    return slotOnly(slot);
  }
  // The exception is the ordinary way out for a text that is no card, so it is swallowed and the
  // reading goes on.
  try {
    const ContactQRData card = ContactQRData::fromQRString(text);
    // Nor does a card with a blank owner: it reads on as any other text.
    if (!card.userId.trimmed().isEmpty())
      return QRParsedData{card.userId, card.publicKey, card.identityPublicKey, card.deviceId, card.displayName};
  } catch (const ContactQrFormatException&) {
  }
  // A text of our own scheme that did not read is broken, not a place to look for an id in.
  if (text.trimmed().startsWith(QLatin1String("tamrix://"), Qt::CaseInsensitive)) return std::nullopt;
  // The leftmost run wins and a longer one is cut to six: "hello world12" gives "WORLD1", as
  // "hello" is too short.
  static const QRegularExpression run(QStringLiteral("[A-Za-z0-9]{6}"));
  const auto match = run.match(text);
  if (!match.hasMatch()) return std::nullopt;
  return slotOnly(match.captured(0).toUpper());
}

}  // namespace tamrix
