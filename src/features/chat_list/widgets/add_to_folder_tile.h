#pragma once

#include "widgets/glass/glass_card.h"

namespace tamrix {

// The card after the last chat row while a folder is selected: "Добавить чат", for adding chats to
// the folder.
class AddToFolderTile : public GlassCard {
  Q_OBJECT
public:
  explicit AddToFolderTile(QWidget* parent = nullptr);

Q_SIGNALS:
  void tapped();
};

}  // namespace tamrix
