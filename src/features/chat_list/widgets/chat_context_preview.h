#pragma once

#include "features/chat_list/controllers/chat_list_item_vm.h"

#include <QRectF>
#include <QWidget>

namespace tamrix {

// The enlarged copy of a chat row shown beside its options menu: the avatar, the title with the
// time, the preview (2 lines for group-like chats, 4 for others) and, for group-like chats, up to
// three member avatars. At most 460 px wide; it takes no input at all.
class ChatContextPreview : public QWidget {
  Q_OBJECT
public:
  static constexpr double kMaxWidth = 460;

  ChatContextPreview(ChatListItemVM item, bool groupLike, QWidget* parent = nullptr);

  static int previewLines(bool groupLike) { return groupLike ? 2 : 4; }
  // Where the member avatars go, in the view's coordinates; none without addressed members.
  std::vector<QRectF> memberAvatarRects() const;
  QRectF previewRect() const;

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  ChatListItemVM _item;
  bool _groupLike;
};

}  // namespace tamrix
