#pragma once

#include <QCoroTask>
#include <QWidget>

namespace tamrix {

class GlassOverlay;

// The sheet that explains the notification, microphone and camera permissions before the system
// asks for them, a row for each of `names` that will be asked (all three when none is named). On
// the desktop it is a centred panel (window width − 32, 360..480 wide) over a barrier of black at
// 54 %; "Продолжить" answers true, "Пропустить" and a dismissal false.
class PermissionRationaleSheet : public QWidget {
  Q_OBJECT
public:
  static constexpr int kMinWidth = 360;
  static constexpr int kMaxWidth = 480;

  static inline const QString kSettingsNote = QStringLiteral(
      "Можно отказать в любом из них — звонки или уведомления просто не будут работать, "
      "пока не разрешите в настройках рабочего стола.");

  explicit PermissionRationaleSheet(QStringList names = {}, QWidget* parent = nullptr);

  // The panel's place in a window of `window`'s size.
  static QRect placement(const QSize& window, QWidget* card);
  // Opens the sheet over `window` without waiting; the overlay carries the answer.
  static GlassOverlay* open(QWidget* window, QStringList names = {});
  // False at once without a window to show it on.
  static QCoro::Task<bool> show(QWidget* window, QStringList names = {});

Q_SIGNALS:
  void continuePressed();
  void skipPressed();

protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tamrix
