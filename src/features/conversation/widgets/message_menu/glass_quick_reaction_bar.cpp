#include "features/conversation/widgets/message_menu/glass_quick_reaction_bar.h"

#include "design/glass_painter.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/conversation/screen_state/message_menu.h"
#include "widgets/glass/controls/tap_target.h"

#include <QHBoxLayout>
#include <QMouseEvent>
#include <QPainter>

namespace tamrix {

namespace {

class EmojiButton : public TapTarget {
public:
  EmojiButton(QString emoji, std::function<void()> onTap) : TapTarget(std::move(onTap)), _emoji(std::move(emoji)) {
    setFixedSize(38, 38);
    setAccessibleName(_emoji);
    setCursor(Qt::PointingHandCursor);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    const GlassStyle& s = glassStyleOf(this);
    p.setFont(glassFont(s, 28));
    // Glyphs without colours of their own take the theme's text colour.
    p.setPen(s.scheme.onSurface);
    p.drawText(rect(), Qt::AlignCenter, _emoji);
  }

private:
  QString _emoji;
};

}  // namespace

GlassQuickReactionBar::GlassQuickReactionBar(std::function<void(const QString&)> onReaction, QWidget* parent)
    : QWidget(parent) {
  auto* row = new QHBoxLayout(this);
  row->setContentsMargins(8, 6, 8, 6);
  row->setSpacing(0);
  for (const QString& emoji : MessageMenu::quickReactionEmojis()) {
    auto* button = new EmojiButton(emoji, [onReaction, emoji] {
      if (onReaction) onReaction(emoji);
    });
    row->addSpacing(2);
    row->addWidget(button);
    row->addSpacing(2);
    _buttons.push_back(button);
  }
  setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
}

void GlassQuickReactionBar::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const GlassStyle& s = glassStyleOf(this);
  const QRectF box = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
  const QPainterPath path = roundedPath(box, 28);
  if (!s.effectiveReduceShadows()) {
    paintShadows(p, box, 28,
                 {GlassShadow{withAlpha(s.scheme.primary, 0.15), QPointF(0, 0), 20},
                  GlassShadow{withAlpha(Qt::black, s.dark ? 0.3 : 0.15), QPointF(0, 5), 15}});
  }
  _blur.paint(p, this, path, 15, s);
  p.fillPath(path, verticalGradient(box, withAlpha(s.scheme.surface, s.dark ? 0.9 : 0.85),
                                    withAlpha(s.scheme.surface, s.dark ? 0.8 : 0.75)));
  p.setPen(QPen(withAlpha(s.scheme.primary, 0.3), 1));
  p.drawPath(path);
}

}  // namespace tamrix
