#pragma once

#include "core/json.h"

#include <QObject>
#include <QString>

#include <cstdint>
#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

// Connects the chat list tab with the main screen's header: the chat folders the list published,
// the selected folder (none for all chats), whether the archive is shown and whether archived chats
// exist. The chat list owns the folder data and its create-folder dialog; the header and the tab
// switcher read and select here. A publication made while a frame is being built is applied at the
// end of that frame, so several publications in one frame give one notification with the last.
class ChatFolderProvider : public QObject {
  Q_OBJECT
public:
  explicit ChatFolderProvider(QObject* parent = nullptr) : QObject(parent) {}

  std::optional<int64_t> selectedFolderId() const { return _selectedFolderId; }
  bool showArchived() const { return _showArchived; }
  bool hasArchived() const { return _hasArchived; }
  // A copy of the folder maps as last published, in display order.
  std::vector<Json> folders() const { return _folders; }

  // "Архив" while the archive is shown; otherwise the name of the selected folder, none when no
  // folder is selected, none matches, or the match has no name.
  std::optional<QString> selectedFolderLabel() const;

  void setFolder(std::optional<int64_t> folderId, bool showArchived = false);
  void setFoldersData(const std::vector<Json>& folders, bool hasArchived);

  void setOnCreateFolderRequested(std::function<void()> callback) { _onCreateFolderRequested = std::move(callback); }
  void requestCreateFolder();

  // After this the provider neither applies deferred updates nor notifies.
  void dispose();
  bool isDisposed() const { return _disposed; }
  bool hasPendingUpdate() const { return _pending.has_value(); }

  // Folder numbers (`id`, `unread_count`) arrive as integers, doubles or texts: "5", 5 and 5.0 are one id.
  static std::optional<int64_t> folderNumber(const Json& value);
  static bool isSameFolders(const std::vector<Json>& a, const std::vector<Json>& b);

Q_SIGNALS:
  void changed();

private:
  void _notify();
  void _flushPending();
  static std::vector<Json> _copyMaps(const std::vector<Json>& folders);

  std::optional<int64_t> _selectedFolderId;
  bool _showArchived = false;
  std::vector<Json> _folders;
  bool _hasArchived = false;
  bool _disposed = false;
  std::optional<std::vector<Json>> _pending;
  bool _pendingHasArchived = false;
  bool _flushScheduled = false;
  std::function<void()> _onCreateFolderRequested;
};

}  // namespace tamrix
