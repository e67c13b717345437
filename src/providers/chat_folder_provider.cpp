/*
 * Stores a folder list and a selection for other parts of the interface and emits changed when one
 * of them differs from before. setFoldersData filters the incoming list and applies it at once or,
 * while a frame is being built, leaves it in _pending for _flushPending to apply from a post-frame
 * callback. Folders stay loose JSON maps that are read through member, which tolerates missing
 * fields.
 */
#include "providers/chat_folder_provider.h"

#include "core/frame_scheduler.h"
#include "utils/json_text_form.h"
#include "utils/type_helpers.h"

#include <QPointer>

namespace tamrix {

namespace {

const Json& member(const Json& map, const char* key) {
  // One shared null value, so a missing field can be returned by reference without dangling.
  static const Json missing;
  if (!map.is_object()) return missing;
  const auto it = map.find(key);
  return it == map.end() ? missing : *it;
}

// A name without a text form compares equal to an empty one.
QString nameText(const Json& folder) { return jsonTextForm(member(folder, "name")).value_or(QString()); }

}  // namespace

std::optional<int64_t> ChatFolderProvider::folderNumber(const Json& value) { return safeInt(value); }

bool ChatFolderProvider::isSameFolders(const std::vector<Json>& a, const std::vector<Json>& b) {
  if (&a == &b) return true;
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // Folders are compared by position and by these three fields, so a new order counts as a
    // change. A difference in some other field alone does not, and the older maps are then kept.
    if (folderNumber(member(a[i], "id")) != folderNumber(member(b[i], "id"))) return false;
    if (nameText(a[i]) != nameText(b[i])) return false;
    if (folderNumber(member(a[i], "unread_count")) != folderNumber(member(b[i], "unread_count"))) return false;
  }
  return true;
}

std::vector<Json> ChatFolderProvider::_copyMaps(const std::vector<Json>& folders) {
  std::vector<Json> copies;
  copies.reserve(folders.size());
  // Only maps are folders; anything else in the list is left out rather than failing the header.
  for (const auto& folder : folders) {
    if (folder.is_object()) copies.push_back(folder);
  }
  return copies;
}

std::optional<QString> ChatFolderProvider::selectedFolderLabel() const {
  if (_showArchived) return QStringLiteral("Архив");
  if (!_selectedFolderId) return std::nullopt;
  for (const auto& folder : _folders) {
    // The selected id is set at this point, so a folder whose id is not readable as a number
    // cannot match.
    if (folderNumber(member(folder, "id")) == _selectedFolderId) return jsonTextForm(member(folder, "name"));
  }
  return std::nullopt;
}

void ChatFolderProvider::setFolder(std::optional<int64_t> folderId, bool showArchived) {
  if (folderId == _selectedFolderId && showArchived == _showArchived) return;
  _selectedFolderId = folderId;
  _showArchived = showArchived;
  _notify();
}

void ChatFolderProvider::setFoldersData(const std::vector<Json>& folders, bool hasArchived) {
  const std::vector<Json> incoming = _copyMaps(folders);
  // With an update still waiting for the end of the frame, an equal publication must replace it,
  // or the older waiting one would win over the newest data.
  if (!_pending && isSameFolders(incoming, _folders) && hasArchived == _hasArchived) return;
  if (FrameScheduler::instance().isBuildingFrame()) {
    _pending = incoming;
    _pendingHasArchived = hasArchived;
    // Later calls in the same frame replace the waiting data but share this one callback: lists A,
    // B and C lead to one flush, with C.
    if (!_flushScheduled) {
      _flushScheduled = true;
      QPointer<ChatFolderProvider> self(this);
      FrameScheduler::instance().addPostFrameCallback([self] {
        // The provider may be destroyed before the frame ends; the guarded pointer is null then.
        if (self) self->_flushPending();
      });
    }
    return;
  }
  // Applied at once: a waiting older update is dropped so it cannot overwrite this one later.
  _pending.reset();
  // Compared again because the check above is passed over while an update is waiting.
  if (isSameFolders(incoming, _folders) && hasArchived == _hasArchived) return;
  _folders = incoming;
  _hasArchived = hasArchived;
  _notify();
}

void ChatFolderProvider::_flushPending() {
  // Lowered before the early return, or a flush that finds nothing waiting would block the
  // scheduling of later ones.
  _flushScheduled = false;
  if (_disposed || !_pending) return;
  // Taken out before changed is emitted, so a slot that publishes again does not meet the old
  // waiting list.
  std::vector<Json> next = std::move(*_pending);
  _pending.reset();
  if (isSameFolders(next, _folders) && _pendingHasArchived == _hasArchived) return;
  _folders = std::move(next);
  _hasArchived = _pendingHasArchived;
  _notify();
}

void ChatFolderProvider::requestCreateFolder() {
  if (_onCreateFolderRequested) _onCreateFolderRequested();
}

void ChatFolderProvider::dispose() {
  _disposed = true;
  _pending.reset();
  // Also frees whatever the callback had captured.
  _onCreateFolderRequested = nullptr;
}

void ChatFolderProvider::_notify() {
  if (_disposed) return;
  Q_EMIT changed();
}

}  // namespace tamrix
