#pragma once

#include "features/conversation/screen_state/message_bubble.h"
#include "features/conversation/widgets/bubbles/message_bubble_layout.h"

#include <QWidget>

namespace tamrix {

// The compact copy of a bubble above the message menu's actions: the preview text at 15 px (four
// lines at most), the sender above it for another person's message, on the bubble's own
// decoration with a corner radius of 16 × the corner factor (80 % of the bubble's).
class MessageMenuPreview : public QWidget {
  Q_OBJECT
public:
  static constexpr double kMaxWidth = 320;
  static constexpr double kShadowRoom = 8;

  MessageMenuPreview(const MessageBubble& bubble, const BubbleAppearance& appearance, QWidget* parent = nullptr);

  QString text() const { return _text; }
  QString sender() const { return _sender; }
  // The decoration's corner radius.
  double cornerRadius() const { return 16 * _appearance.cornerFactor; }

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  QRectF _textRect(double width) const;

  bool _mine;
  QString _text;
  QString _sender;
  BubbleAppearance _appearance;
};

}  // namespace tamrix
