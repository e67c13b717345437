#pragma once

#include "core/json.h"

#include <QAbstractButton>

namespace tamrix {

// The call window's encryption line: the chips the call screen's header shows for the call's
// keys and media (each a glyph and its text, tinted as there), as one button that opens the call
// screen. The chips come with the payload as `{"text", "tone", "icon"}` maps; the accessible name
// reads their texts.
class CallPanelSecurityButton : public QAbstractButton {
  Q_OBJECT
public:
  explicit CallPanelSecurityButton(QWidget* parent = nullptr);

  // False when the chips equal the ones shown.
  bool setChips(const Json& chips);
  const Json& chips() const { return _chips; }
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  Json _chips = Json::array();
};

}  // namespace tamrix
