#pragma once

#include <QAbstractButton>

#include <functional>

namespace tamrix {

// One chat of the forwarding picker: a glass card with a chat icon, the title on one line and a
// small forward arrow; the picker's light sweep glides across it.
class NotesPickerTile : public QAbstractButton {
  Q_OBJECT
public:
  static constexpr int kHeight = 52;

  NotesPickerTile(const QString& title, std::function<double()> sweep, QWidget* parent = nullptr);

  QSize sizeHint() const override { return {300, kHeight}; }

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  std::function<double()> _sweep;
};

}  // namespace tamrix
