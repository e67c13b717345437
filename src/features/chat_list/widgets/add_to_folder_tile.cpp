/*
 * A glass card whose single child paints a plus in a circle beside a label. The child does the
 * drawing, while the card owns the padding, the tap handler and the tooltip text, and turns a tap
 * into tapped().
 */
#include "features/chat_list/widgets/add_to_folder_tile.h"

#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "widgets/desktop_affordance.h"

#include <QPainter>

namespace tamrix {

namespace {

// The tile's line: a 36 px circle with a 20 px plus in the primary colour, 12 px, the label.
class AddToFolderLine : public QWidget {
public:
  using QWidget::QWidget;
  QSize sizeHint() const override { return {240, 36}; }

protected:
  void paintEvent(QPaintEvent*) override {
    const GlassStyle& s = glassStyleOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The circle is centred vertically: in a 48 px high line it starts at 6, in the hinted 36 px
    // at 0.
    const QRectF circle(0, (height() - 36) / 2.0, 36, 36);
    p.setPen(Qt::NoPen);
    p.setBrush(withAlpha(Qt::white, 0.08));
    p.drawEllipse(circle);
    p.setPen(QPen(s.scheme.primary, 2, Qt::SolidLine, Qt::RoundCap));
    const QPointF c = circle.center();
    p.drawLine(c - QPointF(0, 6), c + QPointF(0, 6));
    p.drawLine(c - QPointF(6, 0), c + QPointF(6, 0));
    p.setFont(glassFont(s, 14, 600));
    p.setPen(s.scheme.onSurface);
    // The label starts at 48, the 36 px circle plus a 12 px gap, and takes the remaining width.
    p.drawText(QRectF(48, 0, width() - 48, height()), Qt::AlignLeft | Qt::AlignVCenter, QStringLiteral("Добавить чат"));
  }
};

}  // namespace

AddToFolderTile::AddToFolderTile(QWidget* parent) : GlassCard(parent) {
  setPadding(QMargins(12, 12, 12, 12));
  setMargin(QMargins(0, 0, 0, 12));
  auto* line = new AddToFolderLine(this);
  line->setAccessibleName(QStringLiteral("Добавить чат"));
  setChild(line);
  setAccessibleName(QStringLiteral("Добавить чат"));
  setOnTap([this] { Q_EMIT tapped(); });
  DesktopAffordance::apply(this, QStringLiteral("Добавить чат в папку"));
}

}  // namespace tamrix
