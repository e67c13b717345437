#pragma once

#include <QAbstractButton>

#include <functional>

namespace tamrix {

// The secondary action of glass dialogs, usually Cancel: a text button outlined in the accent.
class GlassOutlineButton : public QAbstractButton {
  Q_OBJECT
public:
  GlassOutlineButton(const QString& label, std::function<void()> onPressed, QWidget* parent = nullptr);

  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  std::function<void()> _onPressed;
};

}  // namespace tamrix
