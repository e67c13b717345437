#pragma once

#include "models/cached_media_item.h"
#include "widgets/glass/controls/painted_control_host.h"

#include <QCoroTask>
#include <QImage>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

class GlassOverlay;
class PaintedControlFocus;

namespace platform {
class HostChannel;
}

// The panel of one cached file of the media library, shown as a centred dialog on the desktop:
// its preview and facts and six actions (open, the message in its chat, save to Downloads, save
// as, show in the folder, delete from the cache). It answers "deleted" after a deletion, else none.
class MediaItemActionsSheet : public QWidget, public PaintedControlHost {
  Q_OBJECT
public:
  enum class Action { open, goToChat, saveToDevice, saveAs, reveal, remove };

  struct Services {
    platform::HostChannel* host = nullptr;
    // The full-screen viewer with the one picture (hero tag "media_" + key).
    std::function<void(const CachedMediaItem& item)> presentImage;
    // Opens a file with its default application.
    std::function<QCoro::Task<void>(QString path)> openFile;
    // Asks before a file that would run is opened; true to go on.
    std::function<QCoro::Task<bool>(QString fileName)> confirmRunnable;
    std::function<void(int64_t chatId, QString messageId)> navigateToChat;
    std::function<QCoro::Task<bool>(QString key)> deleteItem;
    // Asks whether the file really goes; true when confirmed.
    std::function<QCoro::Task<bool>()> confirmDelete;
  };

  static constexpr int kButtonHeight = 52;
  static constexpr int kButtonGap = 8;
  static constexpr const char* kDeleted = "deleted";

  MediaItemActionsSheet(CachedMediaItem item, Services services, QWidget* parent = nullptr);

  // The dialog box for a window: (window width − 32) within 360 … 720, 82 % of its height within
  // 320 … height − 24.
  static QSize dialogSize(const QSize& window);
  // Opens the sheet over `window`; the result is "deleted" or none.
  static QCoro::Task<std::optional<QString>> openOver(QWidget* window, CachedMediaItem item, Services services);

  const CachedMediaItem& item() const { return _item; }
  std::vector<Action> actions() const;
  static QString labelOf(Action action);
  QRectF buttonRect(int index) const;
  // Runs an action as a tap on its button does.
  void run(Action action);

  int paintedControlCount() const override;
  PaintedControl paintedControl(int index) const override;
  void activatePaintedControl(int index) override;
  int focusedPaintedControl() const override;
  QString paintedHostName() const override { return _item.fileName; }

Q_SIGNALS:
  // The sheet closes with `result` ("deleted" or empty).
  void finished(const QString& result);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  static QCoro::Task<void> _run(QPointer<MediaItemActionsSheet> self, Action action, CachedMediaItem item,
                                Services services);
  double _buttonsTop() const;
  QRectF _previewRect() const;

  CachedMediaItem _item;
  Services _services;
  QImage _preview;
  PaintedControlFocus* _focus;
};

}  // namespace tamrix
