#pragma once

#include <QColor>

class QPainter;

namespace tamrix {

struct BubbleDecoration;
struct BubblePaintFrame;
struct GlassStyle;
struct MessageBubbleGeometry;
struct MessageBubbleRow;
struct TextBubbleGeometry;

// Paints a measured text row's content over its decoration: the sender line, the notes header,
// the no-key notice or the decrypting row or the body (with a bot text's selection), the preview
// card and the bot keyboard. No measuring: everything comes from the geometry.
class TextBubblePainter {
public:
  TextBubblePainter() = delete;

  // The frame's `spin` (0..1) turns the progress circles of a decrypting text and of busy buttons;
  // its button fills and card ripple are the moving parts of the keyboard and the card.
  static void paint(QPainter& painter, const MessageBubbleRow& row, const MessageBubbleGeometry& geometry,
                    const GlassStyle& style, const BubbleDecoration& decoration, const QColor& textColour,
                    const BubblePaintFrame& frame);

  // The background of selected bot text.
  static QColor selectionColour(const GlassStyle& style);

private:
  // Task cards come with their own view; until then a task card is painted as its text.
  static void _paintTaskCard(QPainter& painter, const MessageBubbleRow& row, const TextBubbleGeometry& text,
                             const GlassStyle& style, const BubbleDecoration& decoration, const QColor& textColour,
                             const BubblePaintFrame& frame);
  static void _paintBubble(QPainter& painter, const MessageBubbleRow& row, const TextBubbleGeometry& text,
                           const GlassStyle& style, const BubbleDecoration& decoration, const QColor& textColour,
                           const BubblePaintFrame& frame);
  static void _paintCard(QPainter& painter, const MessageBubbleRow& row, const TextBubbleGeometry& text,
                         const GlassStyle& style, const BubblePaintFrame& frame);
  static void _paintKeyboard(QPainter& painter, const MessageBubbleRow& row, const TextBubbleGeometry& text,
                             const GlassStyle& style, const BubblePaintFrame& frame);
};

}  // namespace tamrix
