#pragma once

#include "calls/history/call_history_entry.h"
#include "widgets/glass/controls/painted_control_host.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <optional>

namespace tamrix {

class AvatarPictures;
class GlassOverlay;

// Everything known about one finished call: the peer's avatar and name, the direction, the date,
// time, length, kind, encryption and status, and below them "Перезвонить" (for an entry with a
// chat or a peer) and "Перейти в чат" (only when `onOpenChat` is given). The avatar is the peer's
// picture once the avatar cache has it, as the calls tab's rows show it, and its letters until
// then. The texts are painted and read as static texts; the buttons are real ones.
class CallDetailsSheet : public QWidget, public PaintedControlHost {
  Q_OBJECT
public:
  CallDetailsSheet(calls::CallHistoryEntry entry, QString displayName, std::optional<bool> isOnline,
                   std::function<void()> onCallBack, std::function<void()> onOpenChat, QWidget* parent = nullptr);

  // Opens the sheet over `window` titled "Детали звонка"; the buttons close it before they act.
  static GlassOverlay* open(QWidget* window, calls::CallHistoryEntry entry, QString displayName,
                            std::optional<bool> isOnline, std::function<void()> onCallBack,
                            std::function<void()> onOpenChat, AvatarPictures* pictures = nullptr);

  // Where the peer's picture comes from (none: letters only); the sheet repaints as it arrives.
  void setAvatarPictures(AvatarPictures* pictures);

  // The label and value of each detail row, top to bottom.
  std::vector<std::pair<QString, QString>> detailRows() const;

  int paintedControlCount() const override;
  PaintedControl paintedControl(int index) const override;
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QRectF _rowRect(int index) const;

  calls::CallHistoryEntry _entry;
  QString _displayName;
  std::optional<bool> _isOnline;
  QPointer<AvatarPictures> _avatars;
};

}  // namespace tamrix
