#pragma once

#include "features/chat_creation/controllers/share_target_sheet_state.h"

#include <QWidget>

#include <optional>

class QVBoxLayout;

namespace tamrix {

class AvatarCacheService;
class GlassBottomSheet;
class GlassText;
class GlassTextField;

// "Отправить в чат": what is about to be sent, a search over the user's chats and one tile per
// chat; a tap finishes with that chat's id, "Отмена" or a dismissal with nothing.
class ShareTargetSheet : public QWidget {
  Q_OBJECT
public:
  ShareTargetSheet(SharePayload payload, ShareTargetSheetState::Sources sources, AvatarCacheService& avatars,
                   QWidget* parent = nullptr);

  ShareTargetSheetState& state() { return _state; }
  GlassTextField* searchField() const { return _search; }
  // The chat tiles shown now, in order.
  const std::vector<QWidget*>& tiles() const { return _tiles; }

Q_SIGNALS:
  void finished(std::optional<int64_t> chatId);

private:
  void _rebuildTiles();
  QWidget* _tileFor(const Json& chat);

  ShareTargetSheetState _state;
  SharePayload _payload;
  AvatarCacheService& _avatars;
  GlassTextField* _search;
  GlassText* _loading;
  GlassText* _empty;
  QVBoxLayout* _tilesColumn;
  std::vector<QWidget*> _tiles;
  GlassBottomSheet* _sheet;
  bool _finished = false;
};

}  // namespace tamrix
