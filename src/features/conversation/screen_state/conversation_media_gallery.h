#pragma once

#include "core/json.h"
#include "features/chat/domain/entities/message.h"

#include <QByteArray>
#include <QCoroTask>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tamrix {

class ChatController;
class ChatConversationScreenState;
class Clock;
class ConversationSelection;
class DecryptedMediaCacheService;
class MediaCacheService;

// One image or video the full-screen viewer shows.
struct MediaGalleryItem {
  QString url;  // a URL or a local path
  bool isVideo = false;
  int64_t messageId = 0;
  int64_t chatId = 0;
  std::optional<QString> heroTag;
  std::optional<QString> caption;
  std::optional<QString> authToken;
  std::optional<QString> fileName;
  Json fileInfo;  // null when the message has none
  bool operator==(const MediaGalleryItem&) const = default;
};

// One image of an album row, as the album grid gets it. The file description is shared, not
// copied: grouping runs over every photo of a chat on each change of its list.
struct AlbumImage {
  QString url;
  int64_t messageId = 0;
  int index = -1;  // of its message in the conversation's list
  bool encrypted = false;
  std::shared_ptr<const Json> fileInfo;  // null when the message has none
  // The message's metadata when its flat keys must fill the "file" map: the filled copy is made on
  // the first read of `info()`, as only the tiles that get drawn need it.
  std::shared_ptr<const Json> unfilledMetadata;

  AlbumImage() = default;
  AlbumImage(QString url, int64_t messageId, int index, bool encrypted, std::shared_ptr<const Json> fileInfo)
      : url(std::move(url)), messageId(messageId), index(index), encrypted(encrypted), fileInfo(std::move(fileInfo)) {}
  AlbumImage(QString url, int64_t messageId, int index, bool encrypted, Json fileInfo)
      : AlbumImage(std::move(url), messageId, index, encrypted, std::make_shared<const Json>(std::move(fileInfo))) {}

  // The file description, null when there is none.
  const Json& info() const;
  bool operator==(const AlbumImage& other) const {
    return url == other.url && messageId == other.messageId && index == other.index && encrypted == other.encrypted &&
           info() == other.info();
  }

private:
  mutable std::shared_ptr<const Json> _filled;
};

// The conversation's gallery of images and videos and its albums' actions: which messages give
// gallery items and with which URL and token, the viewer opened at the tapped item, encrypted album
// images decrypted into the program's private temporary folder (removed when the viewer closes),
// and the three actions the viewer hands back: show in the chat, delete, forward. No widgets: the
// viewer and the loader are ports.
class ConversationMediaGallery : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kShowInChatDelay{120};

  struct Presentation {
    std::vector<MediaGalleryItem> items;
    int initialIndex = 0;
    // The items are decrypted copies in the private temporary folder.
    bool decryptedCopies = false;
  };
  // The decrypted bytes of one encrypted album image (its file info and URL).
  using EncryptedImageLoader = std::function<QCoro::Task<QByteArray>(Json fileInfo, QString url)>;
  using Decryptor = std::function<QCoro::Task<QByteArray>(QByteArray encrypted, Json keys, Json keysMeta, QString mac,
                                                          QString nonce)>;
  // The loader over the decrypted-media cache (first), the media cache's download (the token only
  // for our own file and chat URLs) and this device's decryption; what it decrypts it keeps in the
  // decrypted-media cache. It throws "Недостаточно данных для расшифровки" without a nonce, a mac
  // or a key map, and "Ошибка загрузки файла: …" when the download fails.
  struct EncryptedImageServices {
    MediaCacheService* media = nullptr;
    DecryptedMediaCacheService* decrypted = nullptr;  // required
    std::function<std::optional<QString>()> token;
    Decryptor decrypt;
  };
  // Throws when `services.decrypted` is missing.
  static EncryptedImageLoader encryptedImageLoader(EncryptedImageServices services);

  struct Ports {
    std::function<std::optional<QString>()> token;
    // Folders an own message's `local_path` may point into (the program's own).
    QStringList trustedFolders;
    // The viewer: shown over the conversation, closed (pop) before a jump.
    std::function<void(Presentation)> present;
    std::function<void()> closeViewer;
    // The modal loader while album images are decrypted.
    std::function<void(bool shown)> setLoader;
    EncryptedImageLoader loadEncryptedImage;
    std::function<QCoro::Task<std::optional<int64_t>>()> pickTargetChat;
    // Where decrypted copies go; empty: the private temporary folder (0700).
    QString tempDir;
  };

  // `state` and `selection` may be null (no jump, no scope sheet, no single forward).
  ConversationMediaGallery(ChatController& controller, ChatConversationScreenState* state,
                           ConversationSelection* selection, Clock& clock, Ports ports, QObject* parent = nullptr);
  ~ConversationMediaGallery() override;

  // --- Pure rules ---------------------------------------------------------------------------
  // The metadata's "file" map filled from the flat metadata keys; none when empty.
  static std::optional<Json> messageFileInfo(const Message& message);
  // The same from the metadata map itself.
  static std::optional<Json> metadataFileInfo(const Json& meta);
  // An album image of `message` whose description points into the message's metadata when the
  // "file" map needs no filling, else is filled on first read.
  static AlbumImage albumImageOf(const Message& message, QString url, int index, bool encrypted);
  // The same with the metadata's "file" map already found (null: it has none).
  static AlbumImage albumImageOf(const Message& message, QString url, int index, bool encrypted, const Json* file);
  // The album row: 40 px before another sender's album, 24 px after an own one, the grid 200 … 280.
  struct AlbumRowLayout {
    double leadingSpacer = 0;
    double trailingSpacer = 0;
    double gridWidth = 0;
    bool alignRight = false;
    bool operator==(const AlbumRowLayout&) const = default;
  };
  static AlbumRowLayout albumRowLayout(bool own, double maxWidth);
  // The first item with the message id, URL and video flag of the tapped one; none when absent.
  static std::optional<int> initialIndexOf(const std::vector<MediaGalleryItem>& items, const MediaGalleryItem& tapped);

  // --- Against the conversation ---------------------------------------------------------------
  std::optional<QString> resolveGalleryMediaUrl(const Message& message, bool preferLocal) const;
  std::optional<MediaGalleryItem> buildMediaGalleryItem(const Message& message) const;
  std::vector<MediaGalleryItem> buildChatMediaGallery() const;
  void openChatMediaGallery(const Message& tapped, const MediaGalleryItem& tappedItem);

  // The album grid's select action (secondary click; tap and long press in selection mode).
  void albumSelect(const AlbumImage& image, bool shiftHeld);
  // The album grid's open action.
  void albumOpen(const std::vector<AlbumImage>& images, int index);
  QCoro::Task<void> openEncryptedAlbumImageFullscreen(std::vector<AlbumImage> images, int index);
  QCoro::Task<std::vector<MediaGalleryItem>> buildEncryptedGalleryItems(std::vector<AlbumImage> images);

  QList<Message> resolveGalleryMessages(const std::vector<MediaGalleryItem>& items) const;
  QCoro::Task<void> showGalleryItemInChat(MediaGalleryItem item);
  QCoro::Task<void> deleteGalleryItems(std::vector<MediaGalleryItem> items);
  QCoro::Task<void> forwardGalleryItems(std::vector<MediaGalleryItem> items);
  // The viewer closed: the decrypted copies it showed are deleted.
  void viewerClosed();
  const QStringList& decryptedCopies() const { return _decryptedCopies; }
  void unmount() { _mounted = false; }

private:
  static QCoro::Task<void> _openEncrypted(QPointer<ConversationMediaGallery> self, std::vector<AlbumImage> images,
                                          int index);
  static QCoro::Task<std::vector<MediaGalleryItem>> _encryptedItems(QPointer<ConversationMediaGallery> self,
                                                                    std::vector<AlbumImage> images);
  static QCoro::Task<void> _showInChat(QPointer<ConversationMediaGallery> self, MediaGalleryItem item);
  static QCoro::Task<void> _delete(QPointer<ConversationMediaGallery> self, std::vector<MediaGalleryItem> items);
  static QCoro::Task<void> _forward(QPointer<ConversationMediaGallery> self, std::vector<MediaGalleryItem> items);
  bool _alive() const { return _mounted; }
  bool _isMine(const Message& message) const;
  bool _trustedLocal(const QString& path) const;
  const Message* _messageAt(int index) const;

  ChatController& _controller;
  QPointer<ChatConversationScreenState> _state;
  QPointer<ConversationSelection> _selection;
  Clock& _clock;
  Ports _ports;
  bool _mounted = true;
  QStringList _decryptedCopies;
};

}  // namespace tamrix
