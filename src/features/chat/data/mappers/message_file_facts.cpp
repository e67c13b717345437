/*
 * Reads attachment facts out of loosely typed metadata, where a key may be absent, null or of an
 * unexpected type. transferStatusLabel and isTransferInProgress share fileObject, stageOf and
 * progressOf, so both judge the same stage and progress. fileInfo works on its own copy of the
 * file map and fills the gaps from the flat metadata keys. existingLocalFilePath cleans a path and
 * then asks the process-wide probe or the disk. The probe is plain shared state without a lock, so
 * it has to be set while no other thread is checking paths.
 */
#include "features/chat/data/mappers/message_file_facts.h"

#include "services/uploads/upload_failure_text.h"
#include "utils/type_helpers.h"

#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <cmath>

namespace tamrix {

namespace {

// One function object for the process, returned by reference so that setExistsProbe can assign it.
// While it is empty, fileExists asks the file system.
MessageFileFacts::ExistsProbe& probe() {
  static MessageFileFacts::ExistsProbe p;
  return p;
}

// An installed probe decides alone. Otherwise the path must name a file, so an existing directory
// is refused.
bool fileExists(const QString& path) {
  if (probe()) return probe()(path);
  const QFileInfo info(path);
  return info.exists() && info.isFile();
}

// Null counts as no value, but a blank text counts as one: a key holding "" in the file map is not
// filled from the metadata.
bool holdsValue(const Json& map, const char* key) {
  const auto it = map.find(key);
  return it != map.end() && !it->is_null();
}

// The fill rule: only into an empty key, never a null, and a text only when it is not blank.
void fill(Json& map, const char* key, const Json* source) {
  if (!source || source->is_null() || holdsValue(map, key)) return;
  // Trimming serves the test only; the text is stored with its spaces.
  if (source->is_string() && toQString(source->get<std::string>()).trimmed().isEmpty()) return;
  map[key] = *source;
}

// Folds a non-object, an absent key and a null into nullptr. The pointer leads into the map, so it
// is good only while that map lives and the entry stays.
const Json* fileFactsMember(const Json& map, const char* key) {
  if (!map.is_object()) return nullptr;
  const auto it = map.find(key);
  return it == map.end() || it->is_null() ? nullptr : &*it;
}

// The second key is read only when the first is absent or null: {"width": null, "image_width":
// 640} gives 640.
const Json* firstOf(const Json& map, const char* a, const char* b) {
  const Json* v = fileFactsMember(map, a);
  return v ? v : fileFactsMember(map, b);
}

// The row's `file` map, or an empty one; shared, so the map outlives the reading it came from.
std::shared_ptr<const Json> fileObject(const Message& message) {
  // A shared empty object stands in for a missing file, so callers can dereference the result
  // without a null check.
  static const auto empty = std::make_shared<const Json>(Json::object());
  std::shared_ptr<const Json> file = message.meta().file;
  return file ? file : empty;
}

// Trimmed and lower-cased, so " Uploading " equals "uploading". A missing or non-text stage
// becomes an empty string, which matches no stage.
QString stageOf(const Json& file) {
  const Json* stage = fileFactsMember(file, "pipeline_stage");
  return stage && stage->is_string() ? toQString(stage->get<std::string>()).trimmed().toLower() : QString();
}

double progressOf(const Json& file) {
  const Json* p = fileFactsMember(file, "upload_progress");
  if (!p) p = fileFactsMember(file, "uploadProgress");
  const double value = p ? safeDoubleOr(*p, 0) : 0;
  // Finiteness is tested first because clamp would let a NaN through. The result lies in 0 to 1,
  // so a stored 45 reads as 1, not as 45 percent.
  return std::isfinite(value) ? std::clamp(value, 0.0, 1.0) : 0;
}

QString percentLabel(double progress) {
  // Expects a fraction from 0 to 1 and cuts the decimals off: 0.456 shows 45%, and 100% appears
  // only at a full 1.
  return QStringLiteral("Загрузка ") + QString::number(int(progress * 100)) + QLatin1Char('%');
}

}  // namespace

void MessageFileFacts::setExistsProbe(ExistsProbe p) { probe() = std::move(p); }

std::optional<Json> MessageFileFacts::fileInfo(const Message& message) {
  if (!message.metadata) return std::nullopt;
  const Json& meta = *message.metadata;
  Json map = Json::object();
  // The map is copied, so the fills below never change the one the message shares with other
  // readers.
  if (const std::shared_ptr<const Json> file = message.meta().file) map = *file;
  // Each row gives the key to fill and one or two metadata keys to take it from. The target keys
  // are all different, so the order of rows does not matter.
  static const struct {
    const char* key;
    const char* first;
    const char* second;
  } kFlat[] = {
      {"id", "file_id", nullptr},
      {"url", "file_url", nullptr},
      {"download_url", "file_download_url", nullptr},
      {"public_url", "public_url", nullptr},
      {"preview_url", "preview_url", nullptr},
      {"previewUrl", "previewUrl", nullptr},
      {"thumbnail_url", "thumbnail_url", nullptr},
      {"thumbnail", "thumbnail", nullptr},
      {"thumb_url", "thumb_url", nullptr},
      {"image_url", "image_url", nullptr},
      {"width", "width", "image_width"},
      {"height", "height", "image_height"},
      {"local_path", "local_path", "localPath"},
      {"processed_path", "processed_path", nullptr},
      {"local_thumbnail_path", "local_thumbnail_path", nullptr},
      {"encrypted_payload", "encrypted_payload", nullptr},
      {"nonce", "nonce", nullptr},
      {"mac", "mac", "auth_tag"},
      {"encrypted_keys", "encrypted_keys", nullptr},
      {"encrypted_keys_meta", "encrypted_keys_meta", nullptr},
      {"encrypted_keys_format", "encrypted_keys_format", nullptr},
  };
  for (const auto& row : kFlat) {
    // Rows without a second name must bypass firstOf, which would look up a null key.
    fill(map, row.key, row.second ? firstOf(meta, row.first, row.second) : fileFactsMember(meta, row.first));
  }
  // The two spellings fill each other: with only previewUrl set, the first call writes preview_url
  // and the second finds nothing to do. When both are set, each keeps its own value.
  fill(map, "preview_url", fileFactsMember(map, "previewUrl"));
  fill(map, "previewUrl", fileFactsMember(map, "preview_url"));
  // Copied before the fill: the source lives in the map being written.
  const Json* thumb = firstOf(map, "thumbnail_url", "thumb_url");
  if (thumb) {
    const Json copy = *thumb;
    fill(map, "thumbnail", &copy);
  }
  // Runs after the fill above so that a lone thumb_url reaches both names: it becomes thumbnail
  // first, and thumbnail then becomes thumbnail_url.
  if (const Json* t = fileFactsMember(map, "thumbnail")) {
    const Json copy = *t;
    fill(map, "thumbnail_url", &copy);
  }
  if (map.empty()) return std::nullopt;
  return map;
}

std::optional<QString> MessageFileFacts::existingLocalFilePath(const std::optional<QString>& path) {
  if (!path || path->trimmed().isEmpty()) return std::nullopt;
  QString text = path->trimmed();
  if (text.startsWith(QLatin1String("file://"))) {
    const QUrl url(text);
    if (url.isValid() && url.isLocalFile()) {
      text = url.toLocalFile();
    } else {
      text.remove(0, 7);
    }
  }
  if (text.contains(QLatin1Char('%'))) {
    const QString decoded = QUrl::fromPercentEncoding(text.toUtf8());
    // Bytes that are not valid UTF-8 decode to the replacement character, and the text then stays
    // as it was. "/tmp/a%20b.png" becomes "/tmp/a b.png", while a name with a lone %FF is kept.
    if (!decoded.contains(QChar::ReplacementCharacter)) text = decoded;
  }
  if (!fileExists(text)) return std::nullopt;
  // The cleaned path is returned, not the caller's spelling, so it can be opened directly.
  return text;
}

std::optional<QString> MessageFileFacts::formatFileSize(const Json& value) {
  int64_t n = 0;
  if (value.is_number_integer()) {
    n = value.get<int64_t>();
  } else if (value.is_number_float()) {
    const double d = value.get<double>();
    if (!std::isfinite(d)) return std::nullopt;
    n = int64_t(d);
  } else if (value.is_string()) {
    bool ok = false;
    // The whole text must be a decimal integer: " 2048 " is accepted, "12.5" and "2 KB" are not.
    n = toQString(value.get<std::string>()).trimmed().toLongLong(&ok, 10);
    if (!ok) return std::nullopt;
  } else {
    return std::nullopt;
  }
  // Units step by 1024: 1536 gives "1.5 KB" and 5242880 gives "5.0 MB". The GB test comes before
  // the last line, which takes what is left, from 1 MB up to 1 GB.
  if (n < 1024) return QString::number(n) + QStringLiteral(" B");
  if (n < 1048576) return QString::number(double(n) / 1024, 'f', 1) + QStringLiteral(" KB");
  if (n >= 1073741824) return QString::number(double(n) / 1073741824, 'f', 1) + QStringLiteral(" GB");
  return QString::number(double(n) / 1048576, 'f', 1) + QStringLiteral(" MB");
}

std::optional<QString> MessageFileFacts::transferStatusLabel(const Message& message) {
  const std::shared_ptr<const Json> fileEntry = fileObject(message);
  const Json& file = *fileEntry;
  const QString stage = stageOf(file);
  const double progress = progressOf(file);
  // The stage is asked before the send status, so a row with a known running stage shows that
  // stage whatever its status says.
  if (stage == u"queued") return QStringLiteral("В очереди");
  if (stage == u"compressing") return QStringLiteral("Адаптация");
  if (stage == u"encrypting") return QStringLiteral("Шифрование");
  if (stage == u"uploading") return progress > 0 ? percentLabel(progress) : QStringLiteral("Загрузка");
  if (stage == u"uploaded") return QStringLiteral("Файл загружен");
  if (stage == u"sending") return QStringLiteral("Отправка");
  if (stage == u"failed" || message.sendStatus == MessageSendStatus::failed) {
    // An error that is missing or not text goes to the presenter as an empty string; if no text
    // comes back, the row has no label.
    const Json* error = fileFactsMember(file, "upload_error");
    const QString raw = error && error->is_string() ? toQString(error->get<std::string>()) : QString();
    // The failure as the user reads it, not as the transport raised it.
    const QString text = UploadFailureText::present(raw);
    if (text.isEmpty()) return std::nullopt;
    return text;
  }
  // Reached only without a recognised stage: a message being sent shows its percentage once
  // progress is above 0 and a preparing label until then.
  if (message.sendStatus == MessageSendStatus::sending)
    return progress > 0 ? percentLabel(progress) : QStringLiteral("Подготовка");
  return std::nullopt;
}

// Any one sign is enough: the send status, the uploading flag, a partial progress or a running
// stage.
bool MessageFileFacts::isTransferInProgress(const Message& message) {
  if (message.sendStatus == MessageSendStatus::sending) return true;
  const std::shared_ptr<const Json> fileEntry = fileObject(message);
  const Json& file = *fileEntry;
  if (const Json* uploading = fileFactsMember(file, "uploading"); uploading && safeBool(*uploading)) return true;
  const double progress = progressOf(file);
  // Both ends are excluded: 0 may mean that nothing was recorded, and 1 is a finished upload,
  // which only the stage can still keep in progress.
  if (progress > 0 && progress < 1) return true;
  static const QStringList kRunning = {QStringLiteral("queued"),     QStringLiteral("compressing"),
                                       QStringLiteral("encrypting"), QStringLiteral("uploading"),
                                       QStringLiteral("uploaded"),   QStringLiteral("sending")};
  // "uploaded" counts as running because the label sequence still has "sending" after it; "failed"
  // and an empty stage do not.
  return kRunning.contains(stageOf(file));
}

}  // namespace tamrix
