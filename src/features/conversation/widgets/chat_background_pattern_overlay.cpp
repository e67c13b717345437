/*
 * Paints the picture that the overlay cache holds for the widget's current size, configuration and
 * pixel ratio.
 */
#include "features/conversation/widgets/chat_background_pattern_overlay.h"

#include <QPainter>

namespace tamrix {

ChatBackgroundPatternOverlay::ChatBackgroundPatternOverlay(ChatBackgroundConfig config, QWidget* parent)
    : QWidget(parent), _config(std::move(config)) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_TranslucentBackground);
  setObjectName(QStringLiteral("chat_background_overlay"));
}

void ChatBackgroundPatternOverlay::paintEvent(QPaintEvent*) {
  const QImage& image = _cache.imageFor(size(), _config, devicePixelRatioF());
  // Null when the configuration has no overlay or the widget is empty.
  if (image.isNull()) return;
  QPainter painter(this);
  painter.drawImage(QPointF(0, 0), image);
}

}  // namespace tamrix
