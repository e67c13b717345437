/*
 * Converts queue entries to JSON and back, along with the names of their statuses and phases.
 * Reading is strict about the keys an entry can't do without and about the types of most others,
 * and falls back to defaults for absent keys and unknown names. Small readers share `valueOf` for
 * lookup and `unreadable` for the exception, which names the key at fault. What `toJson` writes,
 * `fromJson` must be able to read, so a change to a key or format belongs in both.
 */
#include "services/uploads/pending_upload.h"

#include "core/errors/app_exception.h"

#include <cmath>

namespace tamrix {
namespace {

// Indexed by the enum's numeric value, so the order must match the declaration of
// `PendingUploadStatus`; the loop in `pendingUploadStatusFromName` counts on the same five names.
const char* const kStatusNames[] = {"queued", "uploading", "uploaded", "failed", "cancelled"};
const char* const kPhaseNames[] = {"notInitialized", "initialized", "chunking", "finalizing"};

[[noreturn]] void unreadable(const char* key) {
  throw AppException(QStringLiteral("pending upload: bad value under \"%1\"").arg(QLatin1String(key)));
}

// A missing key and an explicit null both give nullptr, so an optional that `toJson` wrote as null
// reads back as absent. The pointer leads into `json` and is valid only while that object lives
// unchanged.
const Json* valueOf(const Json& json, const char* key) {
  auto it = json.find(key);
  if (it == json.end() || it->is_null()) return nullptr;
  return &*it;
}

QString requiredText(const Json& json, const char* key) {
  const Json* value = valueOf(json, key);
  if (!value || !value->is_string()) unreadable(key);
  return toQString(value->get<std::string>());
}

std::optional<QString> optionalText(const Json& json, const char* key) {
  const Json* value = valueOf(json, key);
  if (!value) return std::nullopt;
  if (!value->is_string()) unreadable(key);
  return toQString(value->get<std::string>());
}

// Any JSON number, truncated toward zero.
int64_t truncated(const Json& value, const char* key) {
  if (value.is_number_integer()) return value.get<int64_t>();
  if (value.is_number_float()) {
    const double d = value.get<double>();
    // Casting NaN or infinity to an integer is undefined, so both are refused before the cast.
    // Finite values lose their fraction: 2.9 becomes 2 and -2.9 becomes -2.
    if (!std::isfinite(d)) unreadable(key);
    return static_cast<int64_t>(std::trunc(d));
  }
  unreadable(key);
}

std::optional<int64_t> optionalNumber(const Json& json, const char* key) {
  const Json* value = valueOf(json, key);
  if (!value) return std::nullopt;
  return truncated(*value, key);
}

// Text without a zone is taken as local time, which is how `timeText` writes it. If neither ISO
// form fits, the exception names the key.
QDateTime parseTime(const QString& text, const char* key) {
  QDateTime time = QDateTime::fromString(text, Qt::ISODateWithMs);
  if (!time.isValid()) time = QDateTime::fromString(text, Qt::ISODate);
  if (!time.isValid()) unreadable(key);
  return time;
}

std::optional<QDateTime> optionalTime(const Json& json, const char* key) {
  const auto text = optionalText(json, key);
  if (!text) return std::nullopt;
  return parseTime(*text, key);
}

// Unlike the text and number readers, this one drops a value of the wrong type instead of
// throwing: a list under "fields" reads as no fields.
std::optional<Json> optionalMap(const Json& json, const char* key) {
  const Json* value = valueOf(json, key);
  if (!value || !value->is_object()) return std::nullopt;
  return *value;
}

Json textOrNull(const std::optional<QString>& text) { return text ? Json(toStd(*text)) : Json(nullptr); }

}  // namespace

QString pendingUploadStatusName(PendingUploadStatus status) {
  return QLatin1String(kStatusNames[static_cast<int>(status)]);
}

PendingUploadStatus pendingUploadStatusFromName(const Json& value) {
  if (value.is_string()) {
    const std::string name = value.get<std::string>();
    for (int i = 0; i < 5; ++i) {
      // The match is exact, case included, so "Uploaded" is not recognised and ends in the
      // default.
      if (name == kStatusNames[i]) return static_cast<PendingUploadStatus>(i);
    }
  }
  return PendingUploadStatus::queued;
}

bool isFinalUploadStatus(PendingUploadStatus status) {
  return status == PendingUploadStatus::uploaded || status == PendingUploadStatus::failed ||
         status == PendingUploadStatus::cancelled;
}

QString uploadPhaseName(UploadPhase phase) { return QLatin1String(kPhaseNames[static_cast<int>(phase)]); }

UploadPhase uploadPhaseFromName(const Json& value) {
  if (value.is_string()) {
    const std::string name = value.get<std::string>();
    for (int i = 0; i < 4; ++i) {
      if (name == kPhaseNames[i]) return static_cast<UploadPhase>(i);
    }
  }
  return UploadPhase::notInitialized;
}

QString PendingUpload::timeText(const QDateTime& time) {
  // Entries may carry UTC times, so the conversion comes first: 08:00 UTC on a machine two hours
  // ahead is stored as 10:00. No offset is written, so the reader must go on treating the text as
  // local.
  return time.toLocalTime().toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss.zzz"));
}

QString PendingUpload::makeUuid(int64_t nowMicros, uint32_t random) {
  // With 36 micros and a random value of 35 the result is "up_10_z".
  return QStringLiteral("up_") + QString::number(nowMicros, 36) + QLatin1Char('_') +
         QString::number(static_cast<qulonglong>(random), 36);
}

Json PendingUpload::toJson() const {
  Json json = Json::object();
  json["uuid"] = toStd(uuid);
  json["chatId"] = chatId;
  json["filePath"] = toStd(filePath);
  json["mimeType"] = toStd(mimeType);
  json["endpoint"] = toStd(endpoint);
  json["fields"] = fields ? *fields : Json(nullptr);
  json["clientMessageId"] = textOrNull(clientMessageId);
  json["createdAt"] = toStd(timeText(createdAt));
  json["status"] = toStd(pendingUploadStatusName(status));
  json["retryCount"] = retryCount;
  json["progressBytes"] = progressBytes;
  json["totalBytes"] = totalBytes;
  json["lastError"] = textOrNull(lastError);
  json["lastAttemptAt"] = lastAttemptAt ? Json(toStd(timeText(*lastAttemptAt))) : Json(nullptr);
  json["responseData"] = responseData ? *responseData : Json(nullptr);
  // From here on a key is written only when it is set, while the optionals above are written as
  // null. Both forms read back as absent.
  if (phase != UploadPhase::notInitialized) json["phase"] = toStd(uploadPhaseName(phase));
  if (uploadSessionId) json["uploadSessionId"] = toStd(*uploadSessionId);
  if (chunkSize) json["chunkSize"] = *chunkSize;
  if (totalChunks) json["totalChunks"] = *totalChunks;
  // An empty list is left out, so it comes back as no list at all.
  if (uploadedChunks && !uploadedChunks->empty()) json["uploadedChunks"] = *uploadedChunks;
  if (lastChunkAckedAt) json["lastChunkAckedAt"] = toStd(timeText(*lastChunkAckedAt));
  if (fileName) json["fileName"] = toStd(*fileName);
  return json;
}

PendingUpload PendingUpload::fromJson(const Json& json) {
  if (!json.is_object()) throw AppException(QStringLiteral("pending upload: not an object"));
  PendingUpload entry;
  entry.uuid = requiredText(json, "uuid");
  const Json* chat = valueOf(json, "chatId");
  // The chat has no default: without it the whole entry is rejected.
  if (!chat) unreadable("chatId");
  entry.chatId = truncated(*chat, "chatId");
  entry.filePath = requiredText(json, "filePath");
  entry.mimeType = optionalText(json, "mimeType").value_or(QStringLiteral("application/octet-stream"));
  entry.endpoint = optionalText(json, "endpoint").value_or(FileUploadEndpoint::path());
  entry.fields = optionalMap(json, "fields");
  entry.clientMessageId = optionalText(json, "clientMessageId");
  entry.createdAt = parseTime(requiredText(json, "createdAt"), "createdAt");
  // A missing or unknown status turns into queued, which makes the entry eligible for upload again
  // instead of unreadable.
  entry.status = pendingUploadStatusFromName(json.value("status", Json()));
  entry.retryCount = static_cast<int>(optionalNumber(json, "retryCount").value_or(0));
  entry.progressBytes = optionalNumber(json, "progressBytes").value_or(0);
  entry.totalBytes = optionalNumber(json, "totalBytes").value_or(0);
  entry.lastError = optionalText(json, "lastError");
  entry.lastAttemptAt = optionalTime(json, "lastAttemptAt");
  entry.responseData = optionalMap(json, "responseData");
  entry.phase = uploadPhaseFromName(json.value("phase", Json()));
  entry.uploadSessionId = optionalText(json, "uploadSessionId");
  entry.chunkSize = optionalNumber(json, "chunkSize");
  entry.totalChunks = optionalNumber(json, "totalChunks");
  if (const Json* chunks = valueOf(json, "uploadedChunks")) {
    if (!chunks->is_array()) unreadable("uploadedChunks");
    std::vector<int64_t> numbers;
    for (const Json& element : *chunks) {
      // Elements that are not numbers are skipped, while a value that is not a list rejects the
      // entry: [1, "a", 2.5] reads as 1 and 2.
      if (element.is_number()) numbers.push_back(truncated(element, "uploadedChunks"));
    }
    entry.uploadedChunks = std::move(numbers);
  }
  entry.lastChunkAckedAt = optionalTime(json, "lastChunkAckedAt");
  entry.fileName = optionalText(json, "fileName");
  return entry;
}

}  // namespace tamrix
