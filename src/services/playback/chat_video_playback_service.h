#pragma once

#include "core/clock.h"
#include "core/json.h"
#include "services/playback/chat_video_playback_status.h"

#include <QCoroTask>
#include <QDateTime>
#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace tamrix {

class AccountProfilesService;
class ActiveSlot;
class CurrentIdentity;
class DecryptedMediaCacheService;
class MediaCacheService;
class UnifiedDecryptService;

// Turns a chat video (or PDF) attachment, plain or end-to-end encrypted, into a local file a
// player can open: a local copy the sender kept, else the media cache, else a download; an
// encrypted one is downloaded as it is, decrypted and kept as a decrypted copy in the account's
// folder of "video-playback-cache", pruned of copies unused for 7 days. Steps are reported with
// their Russian labels.
//
// Local paths in a message are trusted only for the user's own messages (the caller tells) or
// inside the program's own folders: another sender must not make the client read, play and
// re-share any file of this computer. Decrypted copies exist only for a signed-in account (owner
// only, written whole through `QSaveFile`) and go with its account.
class ChatVideoPlaybackService : public QObject {
  Q_OBJECT
public:
  static constexpr const char* kFolder = "video-playback-cache";
  static constexpr int64_t kMaxAgeSeconds = 604'800;
  static constexpr int64_t kCleanupIntervalSeconds = 3'600;

  using StatusCallback = std::function<void(const ChatVideoPlaybackStatus& status)>;
  // Decrypts a whole attachment with its wrapped keys, tag and nonce (`UnifiedDecryptService`).
  using Decryptor = std::function<QCoro::Task<QByteArray>(QByteArray encrypted, Json keys, Json keysMeta, QString mac,
                                                          QString nonce)>;

  struct Request {
    std::optional<QString> token;
    std::optional<Json> file;  // the message's file description
    std::optional<QString> fileName;
    QString url;              // the video's URL or local path
    bool ownMessage = false;  // the message is the user's own: its local paths may be used
    StatusCallback onStatus;
  };

  ChatVideoPlaybackService(QString appSupportDir, MediaCacheService& media, DecryptedMediaCacheService& decrypted,
                           Clock& clock = Clock::system(), QObject* parent = nullptr);

  // Follows the active slot and removes the copies of removed accounts.
  void attach(ActiveSlot& activeSlot, AccountProfilesService* profiles);
  void setSlot(const std::optional<QString>& slotId);
  void removeSlot(const QString& slotId);
  // The active account's folder of decrypted copies; none without an account.
  std::optional<QString> playbackCacheDir() const;

  // The attachment's file key for this device, unwrapped from its wrapped keys
  // (`UnifiedDecryptService::unwrapFileKeyFromMetadata`); throws when there is none.
  using KeyUnwrapper = std::function<QCoro::Task<QByteArray>(Json keys, Json keysMeta)>;

  static Decryptor decryptorFor(UnifiedDecryptService& service, const CurrentIdentity& identity);
  static KeyUnwrapper keyUnwrapperFor(UnifiedDecryptService& service, const CurrentIdentity& identity);

  // The playable local file; throws `AppException` with the texts of the failures. With `unwrap`
  // an encrypted video is decrypted straight from its source file into the playable copy, off the
  // main loop and written once (not also into the decrypted-media cache); a key that does not
  // open it falls back to `decrypt`, which tries every wrapped key of the device.
  QCoro::Task<QString> resolvePlayableFile(Request request, Decryptor decrypt, KeyUnwrapper unwrap = {});

  // Names: the stored download's and the decrypted copy's extension.
  QString safeCacheFileName(const std::optional<QString>& name, const QString& defaultExtension) const;
  static QString safeExtension(const std::optional<QString>& name);
  // A map, or text holding a JSON object; anything else is none.
  static std::optional<Json> asMap(const Json* value);
  static bool isEncryptedPayload(const std::optional<Json>& file);

  bool isCleaning() const { return _cleaning; }

private:
  QCoro::Task<std::optional<QString>> _trustedLocalFile(std::optional<QString> text, bool ownMessage);
  QCoro::Task<QString> _resolveEncrypted(Request request, Decryptor decrypt, KeyUnwrapper unwrap);
  QCoro::Task<std::optional<QString>> _decryptStraight(QString source, std::optional<QString> fileName, QString key,
                                                       QByteArray fileKey, QString nonce, QString mac);
  QCoro::Task<std::optional<QString>> _download(QString canonicalUrl, QString name, std::optional<QString> token,
                                                StatusCallback onStatus);
  QCoro::Task<std::optional<QString>> _materialize(std::optional<QString> fileName, QString key,
                                                   std::optional<QByteArray> bytes);
  bool _insideOwnFolders(const QString& path) const;
  void _scheduleCleanup(const QString& directory);

  QString _appSupport;
  MediaCacheService& _media;
  DecryptedMediaCacheService& _decrypted;
  Clock* _clock;
  std::optional<QString> _slot;
  std::optional<QDateTime> _lastCleanup;
  bool _cleaning = false;
  QMetaObject::Connection _slotConnection;
  QMetaObject::Connection _removalConnection;
};

}  // namespace tamrix
