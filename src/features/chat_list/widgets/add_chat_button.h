#pragma once

#include <QWidget>

namespace tamrix {

// The chat list's floating add button: a round button in the accent gradient with a soft accent
// shadow and a white plus, "Создать чат". It is drawn scaled by the tab's appearance value (0 ..
// 1, eased out with an overshoot), so it scales in once the list has loaded.
class AddChatButton : public QWidget {
  Q_OBJECT
public:
  static constexpr int kDiameter = 56;
  static constexpr int kShadow = 10;

  explicit AddChatButton(QWidget* parent = nullptr);

  // The appearance value along its 500 ms; the drawn scale is ease-out-back of it.
  void setAppearance(double value);
  double appearance() const { return _value; }
  double scale() const;
  // Where the button itself is drawn inside the widget (the rest is room for the shadow).
  QRectF buttonRect() const;

  QSize sizeHint() const override;

Q_SIGNALS:
  void clicked();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  double _value = 0;
  bool _pressed = false;
};

}  // namespace tamrix
