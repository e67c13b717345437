#pragma once

#include <QVariantAnimation>
#include <QWidget>

namespace tamrix {

// The 28 by 28 busy arc of the notes bootstrap: it turns only while shown and repaints only itself.
class NotesBootstrapSpinner : public QWidget {
  Q_OBJECT
public:
  static constexpr int kSide = 28;
  static constexpr double kStroke = 2.4;

  explicit NotesBootstrapSpinner(QWidget* parent = nullptr);
  bool isTurning() const { return _turn.state() == QAbstractAnimation::Running; }

protected:
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;
  void paintEvent(QPaintEvent* event) override;

private:
  QVariantAnimation _turn;
};

}  // namespace tamrix
