#pragma once

#include "features/conversation/screen_state/conversation_selection.h"

#include <QRectF>
#include <QWidget>

namespace tamrix {

// The bar that takes the composer's place while messages are selected: close, "Выбрано: N", more,
// then at the end forward (a gradient pill), copy and delete. A disabled button is dimmed and
// does nothing.
class SelectionToolbar : public QWidget {
  Q_OBJECT
public:
  enum class Button { close, more, forward, copy, remove };
  static constexpr int kHeight = 60;
  static constexpr int kCircle = 36;

  explicit SelectionToolbar(QWidget* parent = nullptr);
  void setModel(const ConversationSelection::ToolbarVM& vm);
  const ConversationSelection::ToolbarVM& model() const { return _vm; }
  bool isEnabled(Button button) const;
  // Where each button sits in a bar of `width`.
  QRectF buttonRect(Button button) const;
  QSize sizeHint() const override { return {420, kHeight}; }

Q_SIGNALS:
  void pressed(tamrix::SelectionToolbar::Button button);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  ConversationSelection::ToolbarVM _vm;
};

}  // namespace tamrix
