/*
 * Turns an encrypted image message into plain picture bytes through a chain of coroutines. load
 * wraps loadSteps, which checks the key fields, looks for finished or sealed bytes, gets the file
 * key and passes both to openOnPool. A failure that ends one of these steps travels up to load,
 * which logs it and rethrows it as one exception type. The ports hold raw pointers that are used
 * again after suspensions, so the services behind them must outlive the load.
 */
#include "features/conversation/media/encrypted_image_loader.h"

#include "core/background_pool.h"
#include "core/errors/app_exception.h"
#include "features/conversation/message_rules/encrypted_image_payload.h"
#include "logging/leveled_logger.h"
#include "services/crypto/crypto_primitives.h"
#include "services/e2e/decrypted_media_cache_service.h"
#include "services/media/media_cache_service.h"
#include "services/urls/file_url_resolver.h"
#include "utils/map_readers.h"

#include <QCoroFuture>
#include <QCoroNetworkReply>
#include <QFile>
#include <QNetworkAccessManager>
#include <QNetworkReply>
#include <QNetworkRequest>
#include <QtConcurrent>

#include <memory>

namespace tamrix {

namespace {

const LeveledLogger& log() {
  static const LeveledLogger logger(QStringLiteral("MediaDecrypt"));
  return logger;
}

QString flag(bool value) { return value ? QStringLiteral("true") : QStringLiteral("false"); }

QString field(const Json& info, const char* key) { return mapread::textOr(mapread::present(info, key)).trimmed(); }

// None means the file could not be opened; an empty file still gives a value, an empty array.
std::optional<QByteArray> readWhole(const QString& path) {
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  return file.readAll();
}

// Runs a repair to its end without anyone awaiting it; a failure is only logged.
QCoro::Task<void> repairDetached(std::function<QCoro::Task<void>(QByteArray, Json)> repair, QByteArray fileKey,
                                 Json message, QString fileId) {
  // Callback, key and message are by-value parameters, so they live in this coroutine's frame. The
  // caller does not wait, and references to its locals would dangle after the first suspension.
  try {
    auto repairing = repair(std::move(fileKey), std::move(message));
    co_await std::move(repairing);
  } catch (const std::exception& error) {
    log().fine(QStringLiteral("MEDIA_DECRYPT_REPAIR fileId=") + fileId + QStringLiteral(" error=") +
               exceptionMessage(std::current_exception(), QString::fromUtf8(error.what())));
  }
}

QCoro::Task<QByteArray> loadSteps(EncryptedImageLoader::Ports ports, Message message, QString url, Json info,
                                  QString fileId) {
  const QString nonce = field(info, "nonce");
  const QString mac = field(info, "mac");
  const Json* keysValue = mapread::present(info, "encrypted_keys");
  const Json* metaValue = mapread::present(info, "encrypted_keys_meta");
  // An absent field and one that holds no usable map both end as none, so the check below needs a
  // single test for each.
  const std::optional<Json> keys = keysValue ? EncryptedImagePayload::normalizeKeyMap(*keysValue) : std::nullopt;
  const std::optional<Json> meta = metaValue ? EncryptedImagePayload::normalizeKeyMap(*metaValue) : std::nullopt;
  log().info(QStringLiteral("MEDIA_DECRYPT_LOAD fileId=") + fileId + QStringLiteral(" hasNonce=") +
             flag(!nonce.isEmpty()) + QStringLiteral(" hasMac=") + flag(!mac.isEmpty()) +
             QStringLiteral(" hasEncKeys=") + flag(keys.has_value()) + QStringLiteral(" keysCount=") +
             QString::number(keys ? keys->size() : 0));
  // One of the two key maps is enough, but nonce and mac are both required, since AES-GCM cannot
  // open the bytes without them. Checking here fails before a cache or the network is asked.
  if (nonce.isEmpty() || mac.isEmpty() || (!keys && !meta))
    throw AppException(QStringLiteral("Недостаточно данных для расшифровки изображения"));

  const std::optional<QString> id = fileId.isEmpty() ? std::nullopt : std::optional<QString>(fileId);
  const QString cacheKey = DecryptedMediaCacheService::buildCacheKey(id, url, nonce, mac);
  if (ports.decrypted) {
    auto lookup = ports.decrypted->get(cacheKey);
    const std::optional<QByteArray> cached = co_await std::move(lookup);
    // An empty cache entry counts as a miss, and the load goes on to the sealed file.
    if (cached && !cached->isEmpty()) co_return *cached;
  }

  // The token is for our own servers only: a URL a message names may point anywhere.
  const std::optional<QString> token = ports.token ? ports.token() : std::nullopt;
  MediaCacheService::Headers headers;
  if (token && !token->isEmpty() && FileUrlResolver::requiresAuth(url))
    headers.insert(QStringLiteral("Authorization"), QStringLiteral("Bearer ") + *token);
  const std::optional<QString> name = field(info, "name").isEmpty() ? std::nullopt : std::optional(field(info, "name"));

  std::optional<QByteArray> sealed;
  if (ports.media) {
    // The synchronous lookup comes first, so a file it finds costs no suspension.
    std::optional<QFileInfo> file = ports.media->getCachedFileSync(url);
    if (!file) {
      auto lookup = ports.media->getCachedFile(url);
      file = co_await std::move(lookup);
    }
    // Without an initialized cache nothing is downloaded here, and the plain GET below takes over.
    // It also takes over when the download gives no file, but an exception from the download ends
    // the load.
    if (!file && ports.media->isInitialized()) {
      auto fetching =
          ports.media->downloadAndCache(url, name, headers.isEmpty() ? std::nullopt : std::optional(headers));
      file = co_await std::move(fetching);
    }
    // A cached file that cannot be opened leaves the sealed bytes unset, which leads to the plain
    // GET as well.
    if (file) sealed = readWhole(file->absoluteFilePath());
    if (sealed)
      log().info(QStringLiteral("MEDIA_DECRYPT_DOWNLOAD fileId=") + fileId + QStringLiteral(" status=cache size=") +
                 QString::number(sealed->size()));
  }
  if (!sealed) {
    if (!ports.network) throw AppException(QStringLiteral("Ошибка загрузки файла: HTTP 0"));
    QNetworkRequest request{QUrl(url)};
    request.setTransferTimeout(EncryptedImageLoader::kTransferTimeoutMs);
    // A redirect must not carry the token to another host.
    request.setAttribute(QNetworkRequest::RedirectPolicyAttribute, QNetworkRequest::SameOriginRedirectPolicy);
    for (auto it = headers.cbegin(); it != headers.cend(); ++it)
      request.setRawHeader(it.key().toUtf8(), it.value().toUtf8());
    // The reply is owned here, so it is deleted on the throwing path too.
    std::unique_ptr<QNetworkReply> reply(ports.network->get(request));
    if (!reply->isFinished()) co_await qCoro(reply.get()).waitForFinished();
    // With no HTTP answer, as after a timeout, the attribute is an invalid variant and toInt gives
    // 0, so the failure reads "HTTP 0" just as it does without a network port.
    const int status = reply->attribute(QNetworkRequest::HttpStatusCodeAttribute).toInt();
    const QByteArray body = reply->readAll();
    log().info(QStringLiteral("MEDIA_DECRYPT_DOWNLOAD fileId=") + fileId + QStringLiteral(" status=") +
               QString::number(status) + QStringLiteral(" size=") + QString::number(body.size()));
    // Only 200 is accepted: the tag covers the whole file, so a partial or error body could not be
    // opened.
    if (status != 200) throw AppException(QStringLiteral("Ошибка загрузки файла: HTTP ") + QString::number(status));
    sealed = body;
  }

  if (!ports.unwrapKey) throw AppException(QStringLiteral("Не удалось расшифровать файл"));
  // A missing map is passed as a null Json, so the callback has to cope with one of the two being
  // null. The check above rules out both being absent.
  auto unwrapping = ports.unwrapKey(keys.value_or(Json()), meta.value_or(Json()));
  const QByteArray fileKey = co_await std::move(unwrapping);
  // The sealed bytes are moved out and must not be read after this; the file key is copied because
  // the repair below still needs it.
  auto opening = EncryptedImageLoader::openOnPool(fileKey, std::move(*sealed), nonce, mac);
  const QByteArray plain = co_await std::move(opening);

  // The repair starts only after the bytes opened, so a key that failed on this picture is not
  // handed on to other devices.
  if (ports.repairKeys) {
    Json repairMessage = Json::object();
    repairMessage["chat_id"] = message.chatId;
    // The uuid identifies the message when there is one, else the decimal id: 42 becomes "42".
    repairMessage["id"] = message.uuid ? message.uuid->toStdString() : std::to_string(message.id);
    repairMessage["file"] = info;
    repairDetached(ports.repairKeys, fileKey, std::move(repairMessage), fileId);
  }
  if (ports.decrypted) {
    auto storing = ports.decrypted->put(cacheKey, plain);
    // The store is awaited, so the caller gets the picture only once this call has finished.
    co_await std::move(storing);
  }
  co_return plain;
}

}  // namespace

QCoro::Task<QByteArray> EncryptedImageLoader::openOnPool(QByteArray fileKey, QByteArray sealed, QString nonce,
                                                         QString mac) {
  // The lambda owns its data because it runs on a pool thread while this coroutine is suspended;
  // moving the sealed bytes spares a copy of the whole picture.
  auto opening = QtConcurrent::run(&backgroundPool(), [fileKey, sealed = std::move(sealed), nonce, mac]() {
    const auto iv = crypto::decodeBase64(nonce);
    const auto tag = crypto::decodeBase64(mac);
    // Text that is not valid base64 gives the same empty result as a failed tag, so both end in
    // the exception below.
    if (!iv || !tag) return std::optional<QByteArray>();
    return crypto::aesGcmDecrypt(fileKey, *iv, sealed, *tag);
  });
  const std::optional<QByteArray> plain = co_await opening;
  if (!plain) throw AppException(QStringLiteral("Не удалось расшифровать файл: AES-GCM tag mismatch"));
  co_return *plain;
}

QCoro::Task<QByteArray> EncryptedImageLoader::load(Ports ports, Message message, QString url, Json fileInfo) {
  // The id is read before fileInfo is moved into the steps, since the error line in the handler
  // still needs it.
  const QString fileId = field(fileInfo, "id");
  try {
    auto steps = loadSteps(std::move(ports), std::move(message), std::move(url), std::move(fileInfo), fileId);
    // The await has to stay inside the try: handing the task back unawaited would carry its
    // exception past the handler.
    QByteArray bytes = co_await std::move(steps);
    co_return bytes;
  } catch (...) {
    const QString text = exceptionMessage(std::current_exception(), QStringLiteral("unknown error"));
    log().severe(QStringLiteral("MEDIA_DECRYPT_ERROR fileId=") + fileId + QStringLiteral(" error=") + text);
    throw AppException(text);
  }
}

}  // namespace tamrix
