#pragma once

#include "features/conversation/screen_state/conversation_selection.h"

#include <QWidget>

#include <functional>

namespace tamrix {

// The action row of every sheet of the conversation (scopes, selection actions, files): the icon,
// the label in semi-bold and a small forward arrow, on a cyan-to-violet wash with a faint outline.
class ConversationActionTile : public QWidget {
  Q_OBJECT
public:
  using Icon = ConversationSelection::TileIcon;
  static constexpr int kHeight = 46;
  static constexpr int kSpacingBelow = 10;

  ConversationActionTile(Icon icon, QString label, std::function<void()> onTap, QWidget* parent = nullptr);
  const QString& label() const { return _label; }
  QSize sizeHint() const override { return {240, kHeight}; }
  // The glyphs of the conversation's sheets, drawn as strokes.
  static void paintIcon(QPainter& painter, Icon icon, const QRectF& box, const QColor& color);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  Icon _icon;
  QString _label;
  std::function<void()> _onTap;
};

}  // namespace tamrix
