#pragma once

#include <QWidget>

namespace tamrix {

// The contact list's row while it loads: an avatar circle, a name bar over a detail bar.
class ContactTileSkeleton : public QWidget {
  Q_OBJECT
public:
  explicit ContactTileSkeleton(QWidget* parent = nullptr);
};

}  // namespace tamrix
