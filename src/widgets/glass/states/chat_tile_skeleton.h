#pragma once

#include <QWidget>

namespace tamrix {

// The chat list's row while it loads: an avatar circle, a name bar over a preview bar, a time bar.
class ChatTileSkeleton : public QWidget {
  Q_OBJECT
public:
  explicit ChatTileSkeleton(QWidget* parent = nullptr);
};

}  // namespace tamrix
