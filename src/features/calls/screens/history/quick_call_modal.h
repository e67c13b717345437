#pragma once

#include "calls/history/call_history_entry.h"

#include <QWidget>

#include <functional>

namespace tamrix {

class GlassOverlay;

// The quick call over a dimmed window: the peer's name on a dark glass pill and two round
// buttons, close (red) and call (green, a camera for a video entry).
class QuickCallModal : public QWidget {
  Q_OBJECT
public:
  QuickCallModal(const calls::CallHistoryEntry& entry, QString displayName, std::function<void()> onCall,
                 std::function<void()> onClose, QWidget* parent = nullptr);

  // Opens the modal over `window`; its call button closes it before `onCall`.
  static GlassOverlay* open(QWidget* window, const calls::CallHistoryEntry& entry, QString displayName,
                            std::function<void()> onCall);

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QString _displayName;
};

}  // namespace tamrix
