#pragma once

#include "core/json.h"
#include "features/chat/domain/entities/message.h"

#include <QByteArray>
#include <QCoroTask>
#include <QString>

#include <functional>
#include <optional>

class QNetworkAccessManager;

namespace tamrix {

class DecryptedMediaCacheService;
class MediaCacheService;

// Loads the picture of an end-to-end encrypted image message: the decrypted-media cache first,
// else the encrypted file from the media cache (its download filling it) or a plain GET, the file
// key wrapped for this device unwrapped, the bytes opened with AES-256-GCM on the background pool
// and kept in the decrypted-media cache. The account's token goes only to our own servers. After a
// decryption the chat's devices get the file key re-wrapped, detached: its outcome never reaches
// the picture. Every step writes its "MEDIA_DECRYPT_*" line under "MediaDecrypt".
class EncryptedImageLoader {
public:
  static constexpr int kTransferTimeoutMs = 30'000;

  struct Ports {
    MediaCacheService* media = nullptr;
    DecryptedMediaCacheService* decrypted = nullptr;
    // The plain GET when the media cache cannot give the file.
    QNetworkAccessManager* network = nullptr;
    std::function<std::optional<QString>()> token;
    // The file key wrapped for this device, unwrapped; throws when no wrapped key opens.
    std::function<QCoro::Task<QByteArray>(Json keys, Json keysMeta)> unwrapKey;
    // Re-wraps the file key for the chat's devices (chat_id, id and file of the message).
    std::function<QCoro::Task<void>(QByteArray fileKey, Json message)> repairKeys;
  };

  // The decrypted bytes of the picture at `url` described by `fileInfo`; throws an
  // `AppException` with the failure's text (logged as "MEDIA_DECRYPT_ERROR").
  static QCoro::Task<QByteArray> load(Ports ports, Message message, QString url, Json fileInfo);

  // Opens AES-256-GCM `sealed` with the base64 `nonce` and `mac` on the background pool; throws
  // when the tag does not match.
  static QCoro::Task<QByteArray> openOnPool(QByteArray fileKey, QByteArray sealed, QString nonce, QString mac);
};

}  // namespace tamrix
