#pragma once

#include <QObject>
#include <QPointF>
#include <QPointer>
#include <QRectF>
#include <QWidget>

class QVariantAnimation;

namespace tamrix {

// What the lock hint shows: where the record button's centre is (global coordinates) and whether
// the hint is up. Hidden is the origin, not visible.
struct LockHintState {
  QPointF anchor;
  bool visible = false;
  bool operator==(const LockHintState&) const = default;
};

// The glass pill over the record button while a voice records: an open padlock above an upward
// chevron. It lies over the whole top window and takes no pointer events; it scales in once.
class LockOverlayBody : public QWidget {
  Q_OBJECT
public:
  static constexpr int kEnterMs = 220;
  // The pill's rectangle for an anchor, both in the same coordinates.
  static QRectF pillRect(const QPointF& anchor);

  explicit LockOverlayBody(QWidget* window);
  void setHint(const LockHintState& state);
  const LockHintState& hint() const { return _hint; }
  double scale() const { return _scale; }
  bool isEntering() const;

protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  LockHintState _hint;
  QVariantAnimation* _enter = nullptr;
  double _scale = 1.0;
};

// Shows, moves and hides the lock hint of one record button.
class LockOverlayController : public QObject {
  Q_OBJECT
public:
  explicit LockOverlayController(QObject* parent = nullptr);
  ~LockOverlayController() override;

  // Shown already: only moves to `anchor`. Else over the top window of `context`; without one
  // nothing is shown.
  void show(const QPointF& anchor, QWidget* context);
  // The same anchor when none is given; visibility stays.
  void update(std::optional<QPointF> anchor = std::nullopt);
  void hide();
  void dispose();

  const LockHintState& state() const { return _state; }
  bool isShown() const { return _body != nullptr; }
  LockOverlayBody* body() const { return _body.data(); }

Q_SIGNALS:
  void stateChanged(const tamrix::LockHintState& state);

private:
  void _publish(LockHintState state);

  LockHintState _state;
  QPointer<LockOverlayBody> _body;
  bool _disposed = false;
};

}  // namespace tamrix
