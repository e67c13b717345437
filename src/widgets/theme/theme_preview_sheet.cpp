/*
 * Shows a full-size mock chat in a preset's dark palette, with a button to cancel and one to
 * apply. show() places the sheet on a GlassOverlay and ties the sheet's two signals to closing it:
 * cancelled closes with false, applied with true. The application's own theme stays untouched
 * until the apply button calls applyPreset on the provider. The backdrop, app bar and bubbles are
 * painted by hand in paintEvent, while the two buttons are child widgets styled from the same
 * palette. Theme and preset are held by reference, so both must outlive the sheet.
 */
#include "widgets/theme/theme_preview_sheet.h"

#include "design/glass_style.h"
#include "providers/theme_provider.h"
#include "widgets/glass/controls/glass_key_activation.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPushButton>
#include <QVBoxLayout>

namespace tamrix {

// Builds the texts anew on each call, since the second one carries the preset's name and emoji.
// The bool picks the side and colours in paintEvent: true is drawn on the right in the primary
// colour, false on the left in the secondary one.
std::vector<std::pair<bool, QString>> ThemePreviewSheet::bubbles(const AppThemePresetData& preset) {
  return {{false, QStringLiteral("Привет! Как тебе новая тема?")},
          {true, QStringLiteral("Очень нравится — ") + preset.name + QLatin1Char(' ') + preset.emoji},
          {false, QStringLiteral("Палитра отлично сочетается с фоном чата.")},
          {true, QStringLiteral("Длинное сообщение для проверки переноса строк, пробелов и того, как смотрится bubble "
                                "на нескольких строках в выбранной палитре.")},
          {false, QStringLiteral("Согласен 👍")}};
}

ThemePreviewSheet::ThemePreviewSheet(ThemeProvider& theme, const AppThemePresetData& preset, QWidget* parent)
    : QWidget(parent), _theme(theme), _preset(preset) {
  setObjectName(QStringLiteral("ThemePreviewSheet"));
  setAccessibleName(preset.name + QStringLiteral(" — предпросмотр темы"));
  // The dark palette is used whatever mode the application is in, and paintEvent takes the same
  // one, so buttons and painted parts match.
  const AppThemePalette& palette = preset.darkPalette;
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(16, 16, 16, 16);
  // The stretch takes all spare height and pushes the action bar to the bottom, leaving the area
  // above free for the painted conversation.
  column->addStretch();
  auto* bar = new QWidget(this);
  bar->setObjectName(QStringLiteral("previewActions"));
  auto* row = new QHBoxLayout(bar);
  row->setContentsMargins(10, 10, 10, 10);
  auto* cancel = new QPushButton(QStringLiteral("✕ Отмена"), bar);
  cancel->setObjectName(QStringLiteral("previewCancel"));
  // HexArgb keeps the alpha in the sheet's text; a plain name() drops it, and the 0.4 border would
  // come out opaque.
  cancel->setStyleSheet(QStringLiteral("QPushButton { color: %1; border: 1px solid %2; border-radius: 12px; "
                                       "padding: 10px; background: transparent; }")
                            .arg(palette.onSurface.name(), withAlpha(palette.onSurface, 0.4).name(QColor::HexArgb)));
  auto* apply = new QPushButton(QStringLiteral("✓ Применить ") + preset.emoji, bar);
  apply->setObjectName(QStringLiteral("previewApply"));
  apply->setStyleSheet(QStringLiteral("QPushButton { color: %1; background: %2; border-radius: 12px; padding: 10px; "
                                      "font-weight: bold; }")
                           .arg(palette.onPrimary.name(), palette.primary.name()));
  for (QPushButton* button : {cancel, apply}) {
    button->setFocusPolicy(Qt::StrongFocus);
    GlassKeyActivation::install(button);
  }
  // The stretch factors give the apply button about twice the width of the cancel button.
  row->addWidget(cancel, 1);
  row->addWidget(apply, 2);
  // The selector names the bar by its object name, so the background and border do not spread to
  // the buttons inside it.
  bar->setStyleSheet(QStringLiteral("#previewActions { background: %1; border: 1px solid %2; border-radius: 16px; }")
                         .arg(withAlpha(palette.surface, 0.96).name(QColor::HexArgb),
                              withAlpha(palette.primary, 0.3).name(QColor::HexArgb)));
  // Has Qt draw the style sheet's background and border for this bare container widget.
  bar->setAttribute(Qt::WA_StyledBackground);
  column->addWidget(bar);
  connect(cancel, &QPushButton::clicked, this, &ThemePreviewSheet::cancelled);
  connect(apply, &QPushButton::clicked, this, [this] {
    // A write that failed leaves the preview open: nothing was stored.
    if (_theme.applyPreset(_preset)) Q_EMIT applied();
  });
}

// Creates the overlay and the sheet, wires them and opens at once; the returned overlay is already
// on its way in.
GlassOverlay* ThemePreviewSheet::show(QWidget* window, ThemeProvider& theme, const AppThemePresetData& preset) {
  // The barrier's opacity is cut to a whole step of 255: 0.54 * 255 is 137.7, which becomes 137,
  // so the value passed is 137 / 255, about 0.537.
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, int(0.54 * 255) / 255.0));
  auto* sheet = new ThemePreviewSheet(theme, preset);
  // Recomputed from the size handed in, with 16 px left free at the sides and 32 px above and
  // below: 400 x 800 gives a card of 368 x 736 at (16, 32).
  overlay->setCard(sheet,
                   [](const QSize& size, QWidget*) { return QRect(16, 32, size.width() - 32, size.height() - 64); });
  GlassOverlay::Transition transition;
  transition.enterMs = 220;
  transition.fromScale = 0.96;
  overlay->setTransition(transition);
  // The overlay is the context object of both connections, so they end with it and the lambdas
  // cannot run on a destroyed overlay.
  QObject::connect(sheet, &ThemePreviewSheet::cancelled, overlay, [overlay] { overlay->close(false); });
  QObject::connect(sheet, &ThemePreviewSheet::applied, overlay, [overlay] { overlay->close(true); });
  overlay->open();
  return overlay;
}

// Paints from back to front: background, glow, app bar, then the bubbles downwards from the bar.
// The font is one local object changed step by step, and each change counts only after the next
// setFont.
void ThemePreviewSheet::paintEvent(QPaintEvent*) {
  const AppThemePalette& palette = _preset.darkPalette;
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QRectF box = rect();
  p.setPen(Qt::NoPen);
  p.setBrush(palette.background);
  p.drawRoundedRect(box, 24, 24);
  // A soft glow of the palette's colours stands for the glass background.
  QRadialGradient glow(box.topLeft() + QPointF(box.width() * 0.8, box.height() * 0.2), box.width() * 0.7);
  glow.setColorAt(0, withAlpha(palette.primary, 0.22));
  // The outer stop is the same colour at zero alpha, so the glow fades out without shifting its
  // hue.
  glow.setColorAt(1, withAlpha(palette.primary, 0));
  p.setBrush(glow);
  p.drawRoundedRect(box, 24, 24);

  // The mock app bar.
  const QRectF bar(box.left() + 12, box.top() + 12, box.width() - 24, 56);
  p.setBrush(withAlpha(palette.surface, 0.85));
  p.drawRoundedRect(bar, 16, 16);
  p.setBrush(palette.primary);
  p.drawEllipse(QRectF(bar.left() + 10, bar.top() + 10, 36, 36));
  QFont font = p.font();
  font.setPixelSize(16);
  p.setFont(font);
  p.setPen(palette.onPrimary);
  p.drawText(QRectF(bar.left() + 10, bar.top() + 10, 36, 36), Qt::AlignCenter, _preset.emoji);
  font.setPixelSize(14);
  font.setBold(true);
  p.setFont(font);
  p.setPen(palette.onSurface);
  p.drawText(QRectF(bar.left() + 56, bar.top() + 8, bar.width() - 90, 22), Qt::AlignVCenter, _preset.name);
  font.setBold(false);
  font.setPixelSize(11);
  p.setFont(font);
  p.setPen(withAlpha(palette.onSurface, 0.6));
  p.drawText(QRectF(bar.left() + 56, bar.top() + 28, bar.width() - 90, 18), Qt::AlignVCenter,
             QStringLiteral("предпросмотр темы"));

  // The bubbles.
  font.setPixelSize(13);
  p.setFont(font);
  // y is the top edge of the next bubble and grows by each bubble's height plus a gap of 10.
  // Nothing stops it at the action bar, so longer texts in bubbles() reach further down.
  double y = bar.bottom() + 16;
  const double maxWidth = box.width() * 0.66;
  for (const auto& [own, text] : bubbles(_preset)) {
    // Text is measured in the width left after 12 px of padding on each side. A box 420 wide gives
    // a maximum of 277.2, so lines wrap at 253 px. The 24 and 16 added below must match the insets
    // used when the text is drawn, or it would wrap differently from how it was measured.
    const QRectF measured = p.fontMetrics().boundingRect(QRect(0, 0, int(maxWidth - 24), 1000), Qt::TextWordWrap, text);
    const double w = measured.width() + 24;
    const double h = measured.height() + 16;
    // Own messages are placed from the right edge by their measured width, so short ones still end
    // 16 px from the side.
    const double x = own ? box.right() - 16 - w : box.left() + 16;
    const QRectF bubble(x, y, w, h);
    QPainterPath path;
    path.addRoundedRect(bubble, 16, 16);
    // The bottom corner on the bubble's own side is tight.
    const QRectF corner = own ? QRectF(bubble.right() - 16, bubble.bottom() - 16, 16, 16)
                              : QRectF(bubble.left(), bubble.bottom() - 16, 16, 16);
    QPainterPath tight;
    tight.addRoundedRect(corner, 4, 4);
    // The small square covers the area that the bubble's 16 px arc leaves open, so the united
    // outline has a radius of 4 at this corner. Uniting first also matters for the translucent
    // fill: two separate shapes would show a darker overlap.
    path = path.united(tight);
    p.setPen(Qt::NoPen);
    p.setBrush(own ? palette.primary : withAlpha(palette.secondary, 0.92));
    p.drawPath(path);
    p.setPen(own ? palette.onPrimary : palette.onSurface);
    p.drawText(bubble.adjusted(12, 8, -12, -8), Qt::TextWordWrap, text);
    y += h + 10;
  }
}

}  // namespace tamrix
