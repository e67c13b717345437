#pragma once

#include "core/json.h"
#include "features/chat/domain/entities/message.h"
#include "features/conversation/data/conversation_server.h"
#include "features/conversation/screen_state/conversation_selection.h"

#include <QByteArray>
#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <functional>
#include <memory>
#include <optional>
#include <vector>

namespace tamrix {

namespace platform {
class HostChannel;
}
class MediaCacheService;

// The file sheet of the open conversation and what its entries do: preview, open, share, save to
// Downloads, save under a chosen name, show in the file manager, and a one-hour share link. Every
// entry but the link first downloads the file into the program's own folder under its stable name,
// decrypting an end-to-end encrypted file on the way. No widgets: the screen shows the sheet this
// describes and answers through the ports.
class ConversationFileActions : public QObject {
  Q_OBJECT
public:
  enum class Entry { preview, open, share, saveToDownloads, saveAs, reveal, createLink };

  struct Tile {
    Entry entry = Entry::open;
    ConversationSelection::TileIcon icon = ConversationSelection::TileIcon::open;
    QString label;
    bool operator==(const Tile&) const = default;
  };
  // The sheet: the file name as its title, the MIME line when there is one, the entries in order.
  struct Sheet {
    QString title;
    std::optional<QString> mimeLine;
    std::vector<Tile> tiles;
    ConversationSelection::SheetHeights heights;
    bool operator==(const Sheet&) const = default;
  };

  // The key material of an end-to-end encrypted file.
  struct EncryptionPayload {
    QString nonce;
    QString mac;
    Json encryptedKeys;      // null when absent
    Json encryptedKeysMeta;  // null when absent
  };

  // Decrypts a whole attachment with its wrapped keys, tag and nonce (`UnifiedDecryptService`).
  using Decryptor = std::function<QCoro::Task<QByteArray>(QByteArray encrypted, Json keys, Json keysMeta, QString mac,
                                                          QString nonce)>;

  struct Ports {
    MediaCacheService* media = nullptr;
    // The host's "file_handler": saves, showing in the file manager, sharing and opening.
    platform::HostChannel* host = nullptr;
    // The share link; without it the sheet offers none.
    std::shared_ptr<ConversationServer> server = nullptr;
    std::function<std::optional<QString>()> token;
    Decryptor decrypt;
    // The default download folder; empty: "<application data>/downloads".
    QString downloadsDir;
    // The folder a file is shown in ("<Downloads>/Tamrix"); none: the default folder.
    std::function<std::optional<QString>()> revealDir;
    // The sheet; none when dismissed.
    std::function<QCoro::Task<std::optional<Entry>>(Sheet)> pickEntry;
    // Opening a program or a launcher asks first; false: nothing is opened.
    std::function<QCoro::Task<bool>(QString fileName)> confirmRunnable;
    // The inline document preview; without it "Просмотр" opens the file as "Открыть" does.
    std::function<void(QString fileName, QString path, std::optional<QString> mimeType)> preview;
    std::function<void(const QString&)> setClipboardText;
  };

  ConversationFileActions(Ports ports, QObject* parent = nullptr);

  // --- Pure rules ---------------------------------------------------------------------------
  static Sheet sheetFor(const QString& fileName, const std::optional<QString>& mimeType,
                        const std::optional<QString>& fileId);
  // `encrypted_payload` must be the boolean true, with a nonce, a mac and at least one key map.
  static std::optional<EncryptionPayload> extractFileEncryptionPayload(const Message& message);
  // Where a downloaded file is put in a shared folder: its safe name, else "name (2).ext" and up,
  // a file already there with the same bytes taken as it is; never another file's name.
  static QString placeCopy(const QString& dir, const QString& safeName, const QByteArray& bytes);
  // "<application data>/downloads".
  static QString defaultDownloadsDir();
  // "<Downloads>/Tamrix", created; none when there is no Downloads folder or it cannot be made.
  static std::optional<QString> resolveRevealDir();

  // --- Actions ------------------------------------------------------------------------------
  // The file sheet of a file bubble or the menu's "Действия с файлом", and the chosen entry.
  QCoro::Task<void> handleFileDownload(Message message, QString url, QString fileName, std::optional<QString> mimeType);
  QCoro::Task<void> runEntry(Entry entry, Message message, QString url, QString fileName,
                             std::optional<QString> mimeType);
  // The local path of the downloaded (and decrypted) file; none after a reported failure.
  QCoro::Task<std::optional<QString>> downloadFile(std::optional<Message> message, QString url, QString fileName);
  // The one-hour share link of a server file, copied when it arrives (the message menus' entry).
  QCoro::Task<void> createShareLink(QString fileId) {
    return _createLink(QPointer<ConversationFileActions>(this), std::move(fileId));
  }
  void unmount() { _mounted = false; }

private:
  static QCoro::Task<void> _handle(QPointer<ConversationFileActions> self, Message message, QString url,
                                   QString fileName, std::optional<QString> mimeType);
  static QCoro::Task<void> _run(QPointer<ConversationFileActions> self, Entry entry, Message message, QString url,
                                QString fileName, std::optional<QString> mimeType);
  static QCoro::Task<std::optional<QString>> _download(QPointer<ConversationFileActions> self,
                                                       std::optional<Message> message, QString url, QString fileName);
  static QCoro::Task<void> _open(QPointer<ConversationFileActions> self, QString path, QString fileName);
  static QCoro::Task<void> _createLink(QPointer<ConversationFileActions> self, QString fileId);
  bool _alive() const { return _mounted; }
  QString _downloadsDir() const;

  Ports _ports;
  bool _mounted = true;
};

}  // namespace tamrix
