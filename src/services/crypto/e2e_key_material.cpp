#include "services/crypto/e2e_key_material.h"

#include "logging/remote_logger_service.h"
#include "services/crypto/contact_public_key.h"

#include <set>

namespace tamrix {

namespace {

const char* const kRowUserIdNames[] = {"user_id", "userId"};
const char* const kRowDeviceIdNames[] = {"device_id", "deviceId"};
const char* const kRowKeyNames[] = {"key", "encrypted_key", "encryptedKey", "wrappedKey", "wrapped_key"};
const char* const kEntryKeyNames[] = {"key", "encrypted_key", "encryptedKey", "wrappedKey", "wrapped_key", "value"};

template <size_t N>
const Json* firstPresent(const Json& map, const char* const (&names)[N]) {
  for (const char* name : names) {
    auto it = map.find(name);
    if (it != map.end()) return &*it;
  }
  return nullptr;
}

}  // namespace

Json encryptedKeyRowsToMap(const Json& rows, bool trimDeviceId) {
  Json out = Json::object();
  if (!rows.is_array()) return out;
  for (const Json& row : rows) {
    if (!row.is_object() || (!row.contains("user_id") && !row.contains("userId"))) continue;
    const Json* user = firstPresent(row, kRowUserIdNames);
    const Json* key = firstPresent(row, kRowKeyNames);
    if (!user || user->is_null() || !key || key->is_null()) continue;
    auto userText = e2eTextForm(*user);
    if (!userText) continue;
    QString id = *userText;
    if (const Json* device = firstPresent(row, kRowDeviceIdNames)) {
      auto deviceText = e2eTextForm(*device);
      if (deviceText && !(trimDeviceId ? deviceText->trimmed() : *deviceText).isEmpty())
        id += QLatin1Char(':') + *deviceText;
    }
    out[toStd(id)] = *key;
  }
  return out;
}

std::optional<Json> normalizeEncryptedKeysInput(const Json& value) {
  if (value.is_null()) return std::nullopt;
  if (value.is_object()) return value;
  if (value.is_array()) {
    Json map = encryptedKeyRowsToMap(value, false);
    if (map.empty()) return std::nullopt;
    return map;
  }
  if (value.is_string()) {
    const QString text = toQString(value.get<std::string>()).trimmed();
    if (text.isEmpty()) return std::nullopt;
    auto parsed = parseJson(text.toUtf8());
    if (!parsed) return std::nullopt;
    return normalizeEncryptedKeysInput(*parsed);
  }
  return std::nullopt;
}

std::optional<Json> combineEncryptedKeySourcesMessagingStyle(const Json& wrappedKeys, const Json& keyMetadata) {
  auto keys = normalizeEncryptedKeysInput(wrappedKeys);
  auto meta = normalizeEncryptedKeysInput(keyMetadata);
  if ((!keys || keys->empty()) && (!meta || meta->empty())) return std::nullopt;
  Json combined = Json::object();
  if (keys) {
    for (auto it = keys->begin(); it != keys->end(); ++it) {
      if (it.value().is_null()) continue;
      combined[it.key()] = it.value().is_object() ? it.value() : Json{{"key", it.value()}};
    }
  }
  if (meta) {
    for (auto it = meta->begin(); it != meta->end(); ++it) {
      if (it.value().is_null()) continue;
      const std::string id = it.key();
      Json entry = Json::object();
      if (auto existing = combined.find(id); existing != combined.end())
        entry = existing->is_object() ? *existing : Json{{"key", *existing}};
      if (it.value().is_object()) {
        for (auto member = it.value().begin(); member != it.value().end(); ++member)
          if (!member.value().is_null()) entry[member.key()] = member.value();
      } else {
        entry["meta"] = it.value();
      }
      combined[id] = std::move(entry);
    }
  }
  if (combined.empty()) return std::nullopt;
  return combined;
}

std::optional<QString> extractWrappedAesPayload(const Json& value) {
  if (value.is_string()) {
    const QString text = toQString(value.get<std::string>()).trimmed();
    if (text.isEmpty()) return std::nullopt;
    return text;
  }
  if (value.is_object()) {
    const Json* key = firstPresent(value, kEntryKeyNames);
    if (key && key->is_string()) {
      const QString text = toQString(key->get<std::string>()).trimmed();
      if (!text.isEmpty()) return text;
    }
  }
  return std::nullopt;
}

QStringList wrappedKeyCandidatesForUser(const Json& combined, int64_t userId, const std::optional<QString>& deviceId,
                                        const std::function<void(int)>& onCandidatesCapped) {
  QStringList candidates;
  if (!combined.is_object()) return candidates;
  std::set<QString> held;
  auto take = [&](const Json& entry) {
    if (candidates.size() >= kMaxWrappedKeyCandidates) return;
    auto key = extractWrappedAesPayload(entry);
    if (!key || held.count(*key)) return;
    held.insert(*key);
    candidates.append(*key);
  };
  const std::string user = std::to_string(userId);
  if (deviceId && !deviceId->isEmpty()) {
    if (auto it = combined.find(user + ":" + toStd(*deviceId)); it != combined.end()) take(*it);
  }
  // JSON map keys are always texts, so the bare user entry has one spelling here.
  if (auto it = combined.find(user); it != combined.end()) take(*it);
  const std::string prefix = user + ":";
  for (auto it = combined.begin(); it != combined.end() && candidates.size() < kMaxWrappedKeyCandidates; ++it) {
    if (it.key() == user || it.key().rfind(prefix, 0) == 0) take(it.value());
  }
  if (candidates.size() >= kMaxWrappedKeyCandidates && combined.size() > kMaxWrappedKeyCandidates && onCandidatesCapped)
    onCandidatesCapped(static_cast<int>(combined.size()));
  return candidates;
}

QStringList resolveEncryptedKeysForDevice(const Json& wrappedKeys, const Json& keyMetadata,
                                          const std::optional<int64_t>& userId,
                                          const std::optional<QString>& deviceId) {
  auto combined = combineEncryptedKeySourcesMessagingStyle(wrappedKeys, keyMetadata);
  if (!combined || combined->empty() || !userId) return {};
  return wrappedKeyCandidatesForUser(*combined, *userId, deviceId, [&](int total) {
    remoteLogger().w(
        QStringLiteral("E2E_KEY_CANDIDATES_CAPPED"), std::nullopt, std::nullopt,
        Json{{"userId", *userId}, {"deviceId", toStd(deviceId.value_or(QString()))}, {"totalKeys", total}});
  });
}

}  // namespace tamrix
