#include "features/chat/data/mappers/message_file_facts.h"
#include "features/conversation/media/reply_document_thumbnails.h"
#include "features/conversation/screens/chat_conversation_screen.h"
#include "features/conversation/widgets/bubbles/message_bubble_row.h"
#include "features/conversation/widgets/message_list_view.h"
#include "utils/map_readers.h"

#include <QFileInfo>

namespace tamrix {

namespace {

// The local path a quoted file's info names: `localPath`, else `local_path` (the flat metadata
// keys are already filled in there).
std::optional<QString> quotedLocalPath(const Message& replied) {
  const std::optional<Json> info = MessageFileFacts::fileInfo(replied);
  if (!info) return std::nullopt;
  for (const char* key : {"localPath", "local_path"}) {
    if (const Json* v = mapread::present(*info, key); v && v->is_string()) return mapread::textOr(v);
  }
  return std::nullopt;
}

bool inside(const QString& path, const QStringList& folders) {
  const QString canonical = QFileInfo(path).canonicalFilePath();
  if (canonical.isEmpty()) return false;
  for (const QString& folder : folders) {
    const QString root = QFileInfo(folder).canonicalFilePath();
    if (!root.isEmpty() && canonical.startsWith(root + QLatin1Char('/'))) return true;
  }
  return false;
}

}  // namespace

void ChatConversationScreen::_buildReplyTiles() {
  _replyTiles = std::make_unique<ReplyDocumentThumbnails>(_state->ports().documentThumbnails);
  _replyTrustedFolders = ConversationSession::trustedFolders();
  // A thumbnail that came lays out again only the rows quoting its file.
  connect(_replyTiles.get(), &ReplyDocumentThumbnails::tileFinished, this, [this](const QString& path) {
    for (const QString& id : _rowsByReplyPath.value(path)) _touchTextRow(id);
  });
}

void ChatConversationScreen::_decorateReplyRow(MessageBubbleRow& row) {
  if (!_replyTiles) return;
  const std::shared_ptr<const Message>& replied = row.replyToMessage ? row.replyToMessage : row.message.replyToMessage;
  const QString id = row.message.stableMessageId();
  if (!replied) {
    if (auto it = _replyMemos.find(id); it != _replyMemos.end()) {
      if (!it->path.isEmpty()) _rowsByReplyPath[it->path].remove(id);
      _replyMemos.erase(it);
    }
    return;
  }
  ReplyRowMemo& memo = _replyMemos[id];
  if (memo.replied != replied) {
    // Decided once per quoted message, never per frame: the file system is asked here only.
    if (!memo.path.isEmpty()) _rowsByReplyPath[memo.path].remove(id);
    memo.replied = replied;
    const std::optional<QString> local = MessageFileFacts::existingLocalFilePath(quotedLocalPath(*replied));
    memo.fileThere = local.has_value();
    // Someone else's file is shown to the host only from the program's own folders; elsewhere its
    // tile keeps the document icon.
    const bool usable = local && (_state->isMine(*replied) || inside(*local, _replyTrustedFolders));
    memo.path = usable ? QFileInfo(*local).absoluteFilePath() : QString();
    if (!memo.path.isEmpty()) _rowsByReplyPath[memo.path].insert(id);
  }
  if (!memo.fileThere) return;
  const ReplyDocumentThumbnails::Tile tile = _replyTiles->tile(memo.path);
  row.replyDocument = ReplyDocumentTile{tile.image, tile.loading};
}

}  // namespace tamrix
