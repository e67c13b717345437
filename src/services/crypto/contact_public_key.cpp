/*
 * Converts contact key records between memory, JSON and stored text. Reading is strict about the
 * user id and the key, without which a record is useless, and lenient about the rest, which falls
 * back to defaults. The storage reader builds on the JSON reader and turns its exceptions into an
 * empty result.
 */
#include "services/crypto/contact_public_key.h"

#include "services/crypto/e2e_error.h"
#include "utils/type_helpers.h"

#include <cmath>

namespace tamrix {

// Converting to UTC first is what makes Qt write the Z; a local time would be written without any
// offset.
QString e2eIsoTime(const QDateTime& time) { return time.toUTC().toString(Qt::ISODateWithMs); }

std::optional<QDateTime> e2eParseIsoTime(const Json& value) {
  auto text = jsonString(value);
  if (!text || text->trimmed().isEmpty()) return std::nullopt;
  QDateTime parsed = QDateTime::fromString(text->trimmed(), Qt::ISODateWithMs);
  if (!parsed.isValid()) parsed = QDateTime::fromString(text->trimmed(), Qt::ISODate);
  if (!parsed.isValid()) return std::nullopt;
  // Qt reads a text without a zone as local time, so its UTC value depends on the device's time
  // zone.
  return parsed.toUTC();
}

std::optional<QString> e2eTextForm(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_string()) return toQString(value.get<std::string>());
  if (value.is_boolean()) return value.get<bool>() ? QStringLiteral("true") : QStringLiteral("false");
  if (value.is_number_integer() || value.is_number_unsigned()) return QString::fromUtf8(value.dump());
  return QString::fromUtf8(dumpJson(value));
}

Json ContactPublicKey::toJson() const {
  Json map = Json::object();
  map["user_id"] = userId;
  map["public_key"] = toStd(publicKey);
  // Absent optional values are written as null instead of being left out, so the object has the
  // same keys for every record.
  map["device_id"] = deviceId ? Json(toStd(*deviceId)) : Json(nullptr);
  map["version"] = version;
  map["source"] = toStd(source);
  map["updated_at"] = updatedAt ? Json(toStd(e2eIsoTime(*updatedAt))) : Json(nullptr);
  map["name"] = name ? Json(toStd(*name)) : Json(nullptr);
  map["email"] = email ? Json(toStd(*email)) : Json(nullptr);
  map["is_verified"] = isVerified;
  map["is_mutual_qr_verified"] = isMutualQrVerified;
  map["is_remote_trusted"] = isRemoteTrusted;
  return map;
}

ContactPublicKey ContactPublicKey::fromJson(const Json& map) {
  // The lambda returns a reference, so a missing field needs a null value that outlives the call.
  static const Json kNull;
  auto field = [&](const char* key) -> const Json& {
    if (!map.is_object()) return kNull;
    auto it = map.find(key);
    return it == map.end() ? kNull : *it;
  };
  ContactPublicKey record;
  auto userId = safeInt(field("user_id"));
  if (!userId)
    throw E2eError::format(QStringLiteral("Invalid user_id in ContactPublicKey: ") +
                           e2eTextForm(field("user_id")).value_or(QStringLiteral("null")));
  record.userId = *userId;
  auto key = jsonString(field("public_key"));
  if (!key) throw E2eError::format(QStringLiteral("Invalid public_key in ContactPublicKey"));
  record.publicKey = *key;
  const Json& version = field("version");
  // Stays empty for unusable input, which then becomes version 1: 2.9 gives 2, "3" gives 3, while
  // "abc", null or an infinite number give 1.
  std::optional<int64_t> parsedVersion;
  if (version.is_number_integer() || version.is_number_unsigned())
    parsedVersion = version.get<int64_t>();
  else if (version.is_number_float() && std::isfinite(version.get<double>()))
    parsedVersion = static_cast<int64_t>(std::trunc(version.get<double>()));
  else if (version.is_string()) {
    bool ok = false;
    const qlonglong v = toQString(version.get<std::string>()).toLongLong(&ok);
    if (ok) parsedVersion = v;
  }
  record.version = parsedVersion.value_or(1);
  record.source = jsonString(field("source")).value_or(QStringLiteral("unknown"));
  record.updatedAt = e2eParseIsoTime(field("updated_at"));
  record.name = jsonString(field("name"));
  record.email = jsonString(field("email"));
  // Only a JSON true sets a flag; 1 or "true" leaves it false, so a loosely typed value cannot
  // mark a key as verified.
  auto isTrue = [](const Json& v) { return v.is_boolean() && v.get<bool>(); };
  record.isVerified = isTrue(field("is_verified"));
  // Either name sets the flag when reading; toJson writes only the first.
  record.isMutualQrVerified = isTrue(field("is_mutual_qr_verified")) || isTrue(field("is_mutual_verified"));
  record.isRemoteTrusted = isTrue(field("is_remote_trusted"));
  return record;
}

std::optional<ContactPublicKey> ContactPublicKey::fromStorage(const std::optional<QString>& text) {
  if (!text || text->isEmpty()) return std::nullopt;
  auto parsed = parseJson(text->toUtf8());
  if (!parsed || !parsed->is_object()) return std::nullopt;
  // A record that fromJson rejects looks the same to the caller as one that was never stored.
  try {
    return fromJson(*parsed);
  } catch (const std::exception&) {
    return std::nullopt;
  }
}

}  // namespace tamrix
