#pragma once

#include "design/layer_cache.h"
#include "features/onboarding/slot_machine_reels.h"
#include "widgets/glass/controls/painted_control_host.h"

#include <QWidget>

class QTimer;
class QVariantAnimation;

#include <functional>
#include <optional>

namespace tamrix {

class Clock;
class ClockTimer;

// The six slot-machine reels of a new account's id in their gradient frame. The reels spin while
// the id is absent and stop on its characters once it arrives; the frame lights up when all have
// stopped. Reels shrink with the width on offer, and the row scales down when even that is too wide.
class SlotMachineId : public QWidget {
  Q_OBJECT
public:
  SlotMachineId(Clock& clock, std::optional<QString> id, SlotMachineReels::RandomDraw random = {},
                QWidget* parent = nullptr);
  ~SlotMachineId() override;

  void setId(const std::optional<QString>& id) { _reels.setId(id); }
  const SlotMachineReels& reels() const { return _reels; }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

Q_SIGNALS:
  // Once, when the last reel stopped.
  void completed();

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void _buildSlot(QPainter& p, int reel, const QRectF& box, const SlotVisualMetrics& m) const;

  SlotMachineReels _reels;
  LayerCache _frame;
};

// The reels above a status line: a spinner with the waiting text, changing to a green check with
// "ID сгенерирован!" 300 ms after the last reel stopped.
class IdGenerationAnimation : public QWidget, public PaintedControlHost {
  Q_OBJECT
public:
  static constexpr int kCompletionDelayMs = 300;
  static constexpr int kCrossFadeMs = 300;

  IdGenerationAnimation(Clock& clock, std::optional<QString> slotId, QString waitingText,
                        SlotMachineReels::RandomDraw random = {}, QWidget* parent = nullptr);
  ~IdGenerationAnimation() override;

  void setSlotId(const std::optional<QString>& slotId);
  void setWaitingText(const QString& text);
  bool isComplete() const { return _complete && _slotId.has_value(); }
  SlotMachineId* reelsView() const { return _view; }
  // Moves the spinner and the cross-fade to their end (screenshots).
  void settleForSnapshot();

  QSize sizeHint() const override;

  // Read as the new id once it is known, else as the waiting text.
  int paintedControlCount() const override { return 0; }
  PaintedControl paintedControl(int) const override { return {}; }
  QAccessible::Role paintedHostRole() const override { return QAccessible::StaticText; }
  QString paintedHostName() const override { return _slotId.value_or(_waitingText); }

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  void _onSlotComplete();

  Clock& _clock;
  std::optional<QString> _slotId;
  QString _waitingText;
  SlotMachineId* _view;
  ClockTimer* _completionTimer = nullptr;
  QVariantAnimation* _fade;
  QTimer* _spinner;
  bool _complete = false;
  double _fadeValue = 0;  // 0 waiting, 1 complete
  int _spinnerAngle = 0;
};

}  // namespace tamrix
