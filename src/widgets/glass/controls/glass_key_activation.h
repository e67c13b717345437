#pragma once

#include <QObject>

#include <functional>

class QAbstractButton;
class QWidget;

namespace tamrix {

// Keyboard use of one control: it becomes a Tab stop (a click does not take the focus away from
// what the person is typing), and Enter or Return activates it as a click does. Buttons keep
// their own Space handling (pressed on key down, clicked on release); other controls get Space
// too. Tab and every other key pass through untouched.
class GlassKeyActivation : public QObject {
  Q_OBJECT
public:
  // For a button: Enter and Return click it while it is enabled.
  static GlassKeyActivation* install(QAbstractButton* button);
  // For any other control: Enter, Return and Space run `activate` while it is enabled.
  static GlassKeyActivation* install(QWidget* control, std::function<void()> activate);

protected:
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  GlassKeyActivation(QWidget* control, std::function<void()> activate, bool space);

  QWidget* _control;
  std::function<void()> _activate;
  bool _space;
};

}  // namespace tamrix
