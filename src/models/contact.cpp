/*
 * Converts a contact between its struct and its stored JSON map. Writing emits each field, with an
 * explicit null for an unset optional; reading goes through small typed helpers that accept an
 * absent value but throw ContactFormatError for one of the wrong type. The user id and the
 * encryption type are read more leniently. Times share one text form, which contactIsoTime writes
 * and optionalTime parses.
 */
#include "models/contact.h"

#include "utils/map_readers.h"

namespace tamrix {

namespace {

Json contactTextOrNull(const std::optional<QString>& text) { return text ? Json(toStd(*text)) : Json(nullptr); }

// A time that is set but invalid is written as null too, because optionalTime would refuse its
// empty text on the next read.
Json timeOrNull(const std::optional<QDateTime>& time) {
  return time && time->isValid() ? Json(toStd(contactIsoTime(*time))) : Json(nullptr);
}

std::optional<QString> optionalText(const Json& map, const char* key) {
  const Json* v = mapread::present(map, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw ContactFormatError(std::string(key) + " is not text");
  return toQString(v->get_ref<const std::string&>());
}

std::optional<QDateTime> optionalTime(const Json& map, const char* key) {
  const Json* v = mapread::present(map, key);
  if (!v) return std::nullopt;
  if (!v->is_string()) throw ContactFormatError(std::string(key) + " is not a date text");
  const QString text = toQString(v->get_ref<const std::string&>());
  // ISODateWithMs takes text with or without a zone: a trailing Z yields UTC and no designator
  // yields local time, which mirrors contactIsoTime.
  QDateTime parsed = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!parsed.isValid()) throw ContactFormatError(std::string(key) + " is not ISO 8601: " + toStd(text));
  return parsed;
}

bool optionalBool(const Json& map, const char* key) {
  const Json* v = mapread::present(map, key);
  if (!v) return false;
  if (!v->is_boolean()) throw ContactFormatError(std::string(key) + " is not a boolean");
  return v->get<bool>();
}

}  // namespace

QString encryptionTypeName(EncryptionType type) {
  return type == EncryptionType::localE2E ? QStringLiteral("localE2E") : QStringLiteral("server");
}

QString contactIsoTime(const QDateTime& time) {
  // Qt keeps milliseconds only, so the microsecond tail of the stored form is never needed.
  const bool utc = time.timeSpec() == Qt::UTC;
  const QString text = time.toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
  return utc ? text + QLatin1Char('Z') : text;
}

std::optional<int64_t> contactUserIdFrom(const Json* value) {
  if (!value || value->is_null()) return std::nullopt;
  if (value->is_number_integer()) return value->get<int64_t>();
  bool ok = false;
  // The whole text has to be a number: "42" gives 42, while "42a" or a value beyond 64 bits gives
  // nullopt rather than an error.
  const qint64 parsed = mapread::textOr(value).toLongLong(&ok);
  return ok ? std::optional<int64_t>(parsed) : std::nullopt;
}

QString Contact::toString() const {
  // The four-argument arg() fills the places in one pass, so a display name that contains %3 is
  // printed as it is.
  return QStringLiteral("Contact(id: %1, name: %2, encryption: %3, verified: %4)")
      .arg(id, displayName.value_or(QStringLiteral("null")), encryptionTypeName(encryptionType),
           isVerified ? QStringLiteral("true") : QStringLiteral("false"));
}

Json Contact::toJson() const {
  Json out = Json::object();
  out["id"] = toStd(id);
  out["linked_user_id"] = userId ? Json(*userId) : Json(nullptr);
  out["display_name"] = contactTextOrNull(displayName);
  out["local_public_key"] = contactTextOrNull(localPublicKey);
  out["server_public_key"] = contactTextOrNull(serverPublicKey);
  out["encryption_type"] = toStd(encryptionTypeName(encryptionType));
  out["added_at"] = toStd(contactIsoTime(addedAt));
  out["key_exchanged_at"] = timeOrNull(keyExchangedAt);
  out["is_verified"] = isVerified;
  out["avatar_url"] = contactTextOrNull(avatarUrl);
  out["is_online"] = isOnline;
  out["last_seen"] = timeOrNull(lastSeen);
  return out;
}

Contact Contact::fromJson(const Json& map, const std::optional<QDateTime>& now) {
  if (!map.is_object()) throw ContactFormatError("a contact is not an object");
  const Json* id = mapread::present(map, "id");
  if (!id || !id->is_string()) throw ContactFormatError("a contact has no text id");
  Contact c;
  c.id = toQString(id->get_ref<const std::string&>());
  // linked_user_id, the key toJson writes, is tried before the other spellings.
  c.userId = contactUserIdFrom(mapread::firstPresent(map, {"linked_user_id", "user_id", "linkedUserId", "userId"}));
  c.displayName = optionalText(map, "display_name");
  c.localPublicKey = optionalText(map, "local_public_key");
  c.serverPublicKey = optionalText(map, "server_public_key");
  const Json* type = mapread::present(map, "encryption_type");
  // Any other value, a wrong type included, falls back to server without an error.
  c.encryptionType = type && type->is_string() && type->get_ref<const std::string&>() == "localE2E"
                         ? EncryptionType::localE2E
                         : EncryptionType::server;
  // The fallback covers an absent date; a malformed added_at still throws inside optionalTime.
  c.addedAt = optionalTime(map, "added_at").value_or(now ? *now : QDateTime::currentDateTime());
  c.keyExchangedAt = optionalTime(map, "key_exchanged_at");
  c.isVerified = optionalBool(map, "is_verified");
  c.avatarUrl = optionalText(map, "avatar_url");
  c.isOnline = optionalBool(map, "is_online");
  c.lastSeen = optionalTime(map, "last_seen");
  return c;
}

}  // namespace tamrix
