#pragma once

#include <QAbstractButton>

namespace tamrix {

// The call window's head (the avatar beside the name and the state, which the window paints) as
// one control over it: a click, Enter or Space opens the call screen, as the encryption line
// does. It paints only its focus ring; its accessible name is the one the window shows.
class CallPanelHeadButton : public QAbstractButton {
  Q_OBJECT
public:
  explicit CallPanelHeadButton(QWidget* parent = nullptr);

  void setName(const QString& name);

protected:
  void paintEvent(QPaintEvent* event) override;
};

}  // namespace tamrix
