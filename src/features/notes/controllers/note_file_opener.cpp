/*
 * Hands web addresses straight to the callback and asks first about local files that the guard
 * singles out. True means the callback was called, not that the file really opened.
 */
#include "features/notes/controllers/note_file_opener.h"

#include "features/conversation/media/file_open_guard.h"
#include "features/notes/controllers/note_file_rules.h"

namespace tamrix {

QCoro::Task<bool> NoteFileOpener::open(QString resolved, QString fileName, Confirm confirm, Open open) {
  if (resolved.isEmpty() || !open) co_return false;
  if (NoteFileRules::isRemote(resolved)) {
    const QUrl url(resolved, QUrl::StrictMode);
    if (!url.isValid()) co_return false;
    open(url);
    co_return true;
  }
  const QUrl url = QUrl::fromLocalFile(resolved);
  if (FileOpenGuard::needsConfirmation(resolved)) {
    // With nobody to ask, the file is refused.
    if (!confirm) co_return false;
    auto asking = confirm(fileName.isEmpty() ? url.fileName() : fileName);
    const bool agreed = co_await asking;
    if (!agreed) co_return false;
  }
  open(url);
  co_return true;
}

}  // namespace tamrix
