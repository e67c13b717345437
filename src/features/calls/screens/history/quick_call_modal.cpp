/*
 * Shows one call entry as a painted name pill above a close and a call button, centred in an
 * overlay. Only the buttons are child widgets; the pill is drawn by the modal itself, so the
 * layout's top margin has to keep its place free. The static opener wires both buttons to the
 * overlay's closing and returns the overlay to the caller.
 */
#include "features/calls/screens/history/quick_call_modal.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/calls/screens/history/floating_circle_button.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tamrix {

namespace {

constexpr int kPillHeight = 48;

QFont nameFont() {
  QFont font;
  font.setPixelSize(18);
  font.setWeight(QFont::DemiBold);
  return font;
}

}  // namespace

QuickCallModal::QuickCallModal(const calls::CallHistoryEntry& entry, QString displayName, std::function<void()> onCall,
                               std::function<void()> onClose, QWidget* parent)
    : QWidget(parent), _displayName(std::move(displayName)) {
  setObjectName(QStringLiteral("quick_call_modal"));
  setAccessibleName(_displayName);
  auto* column = new QVBoxLayout(this);
  // The circles should start 32 below the pill, but each button carries 18 of halo around its
  // circle. The margin is therefore 62, and the visible gap is still 32.
  column->setContentsMargins(0, kPillHeight + 32 - 18, 0, 0);
  auto* buttons = new QHBoxLayout;
  // Two facing halos already add 36, so a spacing of 12 leaves 48 between the circles.
  buttons->setSpacing(48 - 36);
  buttons->addStretch(1);
  const GlassStyle& style = glassStyleOf(this);
  auto* close = new FloatingCircleButton(GlassIcon::close, style.tamrixColors.error, QStringLiteral("Закрыть"), false,
                                         std::move(onClose), this);
  close->setObjectName(QStringLiteral("quick_call_close"));
  auto* call =
      new FloatingCircleButton(entry.withVideo ? GlassIcon::videocam : GlassIcon::phone, style.tamrixColors.success,
                               QStringLiteral("Позвонить"), true, std::move(onCall), this);
  call->setObjectName(QStringLiteral("quick_call_call"));
  buttons->addWidget(close);
  buttons->addWidget(call);
  buttons->addStretch(1);
  column->addLayout(buttons);
}

GlassOverlay* QuickCallModal::open(QWidget* window, const calls::CallHistoryEntry& entry, QString displayName,
                                   std::function<void()> onCall) {
  // Both button callbacks share this guard. It turns null once the overlay is destroyed, so a late
  // click skips the close instead of using a dangling pointer.
  auto guard = std::make_shared<QPointer<GlassOverlay>>();
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.54));
  *guard = overlay;
  auto call = [guard, onCall = std::move(onCall)] {
    if (*guard) (*guard)->close();
    if (onCall) onCall();
  };
  auto dismiss = [guard] {
    if (*guard) (*guard)->close();
  };
  auto* modal = new QuickCallModal(entry, std::move(displayName), std::move(call), std::move(dismiss));
  overlay->setCard(modal, [](const QSize& w, QWidget* card) {
    const QSize size = card->sizeHint();
    return QRect((w.width() - size.width()) / 2, (w.height() - size.height()) / 2, size.width(), size.height());
  });
  overlay->open();
  return overlay;
}

// Takes the wider of the pill and the button pair: a name 100 wide gives a pill of 148, so the
// pair's 228 wins. The height, 170, is the layout's top margin of 62 plus a button of 108.
QSize QuickCallModal::sizeHint() const {
  QFontMetrics metrics(nameFont());
  const int pill = metrics.horizontalAdvance(_displayName) + 48;
  return {std::max(pill, 2 * 108 + 12), kPillHeight + 32 + 108 - 18};
}

void QuickCallModal::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  QFontMetrics metrics(nameFont());
  // Shortens the name only when the widget is narrower than the size hint asked for; the 48 is the
  // same side padding as there.
  const QString name = metrics.elidedText(_displayName, Qt::ElideRight, width() - 48);
  const double pillWidth = metrics.horizontalAdvance(name) + 48;
  const QRectF pill((width() - pillWidth) / 2, 0, pillWidth, kPillHeight);
  QPainterPath path;
  path.addRoundedRect(pill, 16, 16);
  p.fillPath(path, withAlpha(Qt::black, 0.45));
  p.setPen(Qt::white);
  p.setFont(nameFont());
  p.drawText(pill, Qt::AlignCenter, name);
}

}  // namespace tamrix
