#pragma once

#include <QVariantAnimation>
#include <QWidget>

namespace tamrix {

// A centred busy arc of 28 that turns only while shown and repaints only its own box.
class TaskLoadingSpinner : public QWidget {
  Q_OBJECT
public:
  static constexpr int kSide = 28;

  explicit TaskLoadingSpinner(QWidget* parent = nullptr);
  bool isTurning() const { return _turn.state() == QAbstractAnimation::Running; }

protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  QRect _arcBox() const;
  QVariantAnimation _turn;
};

}  // namespace tamrix
