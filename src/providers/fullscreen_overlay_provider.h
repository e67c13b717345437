#pragma once

#include <QObject>

namespace tamrix {

// Whether a full-screen media viewer covers the window. One per window; the chat list follows it.
class FullscreenOverlayProvider : public QObject {
  Q_OBJECT
public:
  explicit FullscreenOverlayProvider(QObject* parent = nullptr) : QObject(parent) {}

  bool visible() const { return _visible; }
  // Notifies only when the value changes.
  void setVisible(bool visible);

Q_SIGNALS:
  void changed();

private:
  bool _visible = false;
};

}  // namespace tamrix
