#include "widgets/theme/theme_preset_gallery.h"

#include "core/clock.h"
#include "design/glass_scroll_bar_style.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "design/theme/app_theme_catalog.h"
#include "providers/theme_provider.h"
#include "widgets/glass/controls/glass_focus_ring.h"
#include "widgets/glass/controls/glass_key_activation.h"
#include "widgets/glass/glass_card.h"
#include "widgets/theme/theme_preview_sheet.h"
#include "widgets/themed_text_label.h"

#include <QContextMenuEvent>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

namespace tamrix {

namespace {

QColor faded(const QColor& c, double alpha) { return withAlpha(c, alpha); }

}  // namespace

ThemePresetCard::ThemePresetCard(const AppThemePresetData& preset, bool selected, bool appIsDark, Clock& clock,
                                 QWidget* parent)
    : QAbstractButton(parent), _preset(preset), _selected(selected) {
  setObjectName(QStringLiteral("preset_") + preset.id);
  setText(preset.emoji + QLatin1Char(' ') + preset.name);
  setAccessibleName(text());
  setAccessibleDescription(preset.description);
  setCheckable(false);
  setFixedSize(168, 196);
  setCursor(Qt::PointingHandCursor);
  GlassKeyActivation::install(this);
  _longPress = clock.createTimer(this);
  _longPress->setSingleShot(true);
  connect(_longPress, &ClockTimer::timeout, this, [this] {
    _longPressFired = true;
    setDown(false);
    Q_EMIT previewRequested();
  });
  if (_selected) {
    _toggle = new QToolButton(this);
    _toggle->setObjectName(QStringLiteral("brightnessToggle"));
    _toggle->setText(appIsDark ? QStringLiteral("☾") : QStringLiteral("☀"));
    _toggle->setAccessibleName(appIsDark ? QStringLiteral("Светлая тема") : QStringLiteral("Тёмная тема"));
    _toggle->setAutoRaise(true);
    _toggle->setStyleSheet(
        QStringLiteral("color: %1; background: transparent;").arg(preset.darkPalette.primary.name()));
    _toggle->setGeometry(_toggleRect().toRect());
    _toggle->setFocusPolicy(Qt::StrongFocus);
    GlassKeyActivation::install(_toggle);
    // A tap on the toggle stays on it and never applies the card's preset.
    connect(_toggle, &QToolButton::clicked, this, &ThemePresetCard::brightnessToggled);
  }
}

QRectF ThemePresetCard::_mockRect() const {
  const QRectF box = QRectF(rect()).adjusted(4, 4, -4, -4);
  return {box.left() + 10, box.top() + 38, box.width() - 20, 64};
}

QRectF ThemePresetCard::_checkRect() const {
  const QRectF mock = _mockRect();
  return {mock.right() - 8 - 18, mock.top() + 6, 18, 18};
}

QRectF ThemePresetCard::_toggleRect() const {
  // Left of the check mark, in the free corner above the user's own bubble.
  const QRectF check = _checkRect();
  return {check.left() - 4 - 26, check.top() - 2, 26, 22};
}

void ThemePresetCard::mousePressEvent(QMouseEvent* event) {
  _longPressFired = false;
  if (event->button() == Qt::LeftButton) _longPress->start(std::chrono::milliseconds(kLongPressMs));
  QAbstractButton::mousePressEvent(event);
}

void ThemePresetCard::mouseReleaseEvent(QMouseEvent* event) {
  _longPress->stop();
  if (_longPressFired) {
    // The long press opened the preview; the release is not a tap.
    _longPressFired = false;
    setDown(false);
    event->accept();
    return;
  }
  QAbstractButton::mouseReleaseEvent(event);
}

void ThemePresetCard::keyPressEvent(QKeyEvent* event) {
  if (event->key() == Qt::Key_Menu || (event->key() == Qt::Key_F10 && event->modifiers() & Qt::ShiftModifier)) {
    Q_EMIT previewRequested();
    return;
  }
  QAbstractButton::keyPressEvent(event);
}

void ThemePresetCard::contextMenuEvent(QContextMenuEvent* event) {
  event->accept();
  if (event->reason() != QContextMenuEvent::Keyboard) Q_EMIT previewRequested();
}

void ThemePresetCard::paintEvent(QPaintEvent*) {
  const GlassStyle& style = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  // The face changes only with the selection, the style's primary colour and the font; every
  // other repaint (a neighbour's, the window's) copies it.
  const QString key = QStringLiteral("%1/%2/%3/%4")
                          .arg(_preset.id)
                          .arg(int(_selected))
                          .arg(style.scheme.primary.rgba(), 0, 16)
                          .arg(font().key());
  _face.paint(p, rect(), key, [this](QPainter& face) { _paintFace(face); });
  GlassFocusRing::paintFor(p, this, QRectF(rect()).adjusted(4, 4, -4, -4), 16);
}

void ThemePresetCard::_paintFace(QPainter& p) const {
  const AppThemePalette& palette = _preset.darkPalette;  // cards always show the dark palette
  const GlassStyle& style = glassStyleOf(this);
  p.setFont(font());
  const QRectF box = QRectF(rect()).adjusted(4, 4, -4, -4);
  // Glow of the preset's primary colour, stronger on the selected card.
  p.setPen(Qt::NoPen);
  p.setBrush(faded(palette.primary, _selected ? 0.35 : 0.15));
  p.drawRoundedRect(box.adjusted(-3, -2, 3, 4), 18, 18);
  p.setBrush(palette.background);
  p.setPen(_selected ? QPen(style.scheme.primary, 2.5) : QPen(faded(palette.surface, 0.6), 1));
  p.drawRoundedRect(box, 16, 16);

  QFont font = p.font();
  font.setPixelSize(13);
  font.setBold(true);
  p.setFont(font);
  p.setPen(palette.onSurface);
  // The title has the whole row on every card: the marks of the selected one sit in the mock-up.
  const QRectF header(box.left() + 10, box.top() + 8, box.width() - 20, 22);
  p.drawText(
      header, Qt::AlignVCenter | Qt::AlignLeft,
      p.fontMetrics().elidedText(_preset.emoji + QLatin1Char(' ') + _preset.name, Qt::ElideRight, int(header.width())));
  // The mini mock-up: the other party's bubble and the user's own on the surface colour.
  const QRectF mock = _mockRect();
  p.setPen(Qt::NoPen);
  p.setBrush(palette.surface);
  p.drawRoundedRect(mock, 10, 10);
  p.setBrush(faded(palette.secondary, 0.85));
  p.drawRoundedRect(QRectF(mock.left() + 8, mock.top() + 8, 54, 20), 8, 8);
  p.setBrush(faded(palette.onSurface, 0.85));
  p.drawRoundedRect(QRectF(mock.left() + 16, mock.top() + 15, 38, 6), 3, 3);
  p.setBrush(palette.primary);
  p.drawRoundedRect(QRectF(mock.right() - 80, mock.top() + 36, 72, 20), 8, 8);
  p.setBrush(palette.onPrimary);
  p.drawRoundedRect(QRectF(mock.right() - 72, mock.top() + 43, 56, 6), 3, 3);
  if (_selected) {
    const QRectF check = _checkRect();
    p.setPen(Qt::NoPen);
    p.setBrush(palette.primary);
    p.drawEllipse(check);
    p.setPen(QPen(palette.onPrimary, 2));
    p.drawPolyline(QPolygonF(
        {check.topLeft() + QPointF(4.5, 9.5), check.topLeft() + QPointF(8, 13), check.topLeft() + QPointF(13.5, 6)}));
  }
  // The swatch row.
  const QColor swatches[] = {palette.primary, palette.secondary, palette.tertiary, palette.surface};
  const double swatchWidth = (mock.width() - 3 * 4) / 4;
  for (int i = 0; i < 4; ++i) {
    p.setBrush(swatches[i]);
    p.drawRoundedRect(QRectF(mock.left() + i * (swatchWidth + 4), mock.bottom() + 8, swatchWidth, 6), 3, 3);
  }
  font.setBold(false);
  font.setPixelSize(11);
  p.setFont(font);
  p.setPen(faded(palette.onSurface, 0.7));
  const QRectF description(mock.left(), mock.bottom() + 20, mock.width(), box.bottom() - mock.bottom() - 26);
  const QString elided =
      p.fontMetrics().elidedText(_preset.description, Qt::ElideRight, int(description.width() * 2 - 8));
  p.drawText(description, Qt::TextWordWrap | Qt::AlignTop | Qt::AlignLeft, elided);
}

ThemePresetGallery::ThemePresetGallery(ThemeProvider& theme, QWidget* parent)
    : ThemePresetGallery(theme, Clock::system(), parent) {}

ThemePresetGallery::ThemePresetGallery(ThemeProvider& theme, Clock& clock, QWidget* parent)
    : QWidget(parent), _theme(theme), _clock(clock) {
  setObjectName(QStringLiteral("ThemePresetGallery"));
  auto* outer = new QVBoxLayout(this);
  outer->setContentsMargins(0, 0, 0, 0);
  auto* card = new GlassCard(this);
  card->setPadding(QMargins(16, 16, 16, 16));
  auto* body = new QWidget(card);
  auto* column = new QVBoxLayout(body);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(6);
  using Colour = std::function<QColor(const GlassStyle&)>;
  const Colour onSurface = [](const GlassStyle& s) { return s.scheme.onSurface; };
  const Colour muted = [](const GlassStyle& s) { return s.scheme.onSurfaceVariant; };
  // The texts take their colours from the window's style as they are shown, and again on a new theme.
  auto label = [&](const QString& text, int px, const Colour& colour, bool bold = false, bool italic = false) {
    auto* l = new ThemedTextLabel(text, ThemedTextLabel::textIn(colour), body);
    QFont f = l->font();
    f.setPixelSize(px);
    f.setBold(bold);
    f.setItalic(italic);
    l->setFont(f);
    l->setWordWrap(true);
    column->addWidget(l);
  };
  label(QStringLiteral("🎨 Готовые темы"), 15, onSurface, true);
  label(QStringLiteral("Полноценные пресеты — палитра, форма пузырей и фон чата."), 12, muted);
  label(QStringLiteral("👆 Удерживайте для предпросмотра"), 12, muted, false, true);
  auto* scroll = new QScrollArea(body);
  scroll->setFixedHeight(196 + 16);
  scroll->setFrameShape(QFrame::NoFrame);
  scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  scroll->setWidgetResizable(true);
  // The area and its viewport alone: a rule without a selector reaches the scroll bar too, and a
  // bar a style sheet styles is drawn as the sheet's boxed bar, not in the glass look.
  scroll->setStyleSheet(QStringLiteral("QScrollArea, #qt_scrollarea_viewport { background: transparent; }"));
  _scroll = scroll;
  _applyScrollBarLook();
  _row = new QWidget;
  _row->setStyleSheet(QStringLiteral("background: transparent;"));
  auto* row = new QHBoxLayout(_row);
  row->setContentsMargins(0, 0, 0, 0);
  row->setSpacing(12);
  scroll->setWidget(_row);
  column->addWidget(scroll);
  card->setChild(body);
  outer->addWidget(card);
  _openPreview = [this](const AppThemePresetData& preset) { ThemePreviewSheet::show(window(), _theme, preset); };
  connect(&_theme, &ThemeProvider::changed, this, &ThemePresetGallery::_rebuildCards);
  _rebuildCards();
}

void ThemePresetGallery::_applyScrollBarLook() { GlassScrollBarStyle::apply(_scroll->horizontalScrollBar()); }

void ThemePresetGallery::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // A new style from the theme host: the row's scroll bar keeps the glass look (its colours are
  // read as it paints).
  if (event->type() == QEvent::StyleChange && _scroll) _applyScrollBarLook();
}

void ThemePresetGallery::_rebuildCards() {
  // The cards show the preset in force and the application's mode, nothing else of the theme: a
  // step of the scale slider must not lay out and draw every card (and its emoji) again.
  const std::pair<std::optional<QString>, bool> shows{_theme.config().presetId, _theme.isDark()};
  if (_builtFor == shows) return;
  _builtFor = shows;
  auto* row = static_cast<QHBoxLayout*>(_row->layout());
  // Keyboard focus stays on the same preset across the rebuild.
  QString focused;
  for (ThemePresetCard* card : _cards) {
    if (card->hasFocus()) focused = card->preset().id;
    card->hide();
    card->deleteLater();
  }
  _cards.clear();
  while (QLayoutItem* item = row->takeAt(0)) delete item;
  const std::optional<QString> current = _theme.config().presetId;
  for (const AppThemePresetData& preset : AppThemeCatalog::presets()) {
    auto* card = new ThemePresetCard(preset, current && *current == preset.id, _theme.isDark(), _clock, _row);
    const AppThemePresetData* chosen = &preset;
    connect(card, &QAbstractButton::clicked, this, [this, chosen] { _theme.applyPreset(*chosen); });
    connect(card, &ThemePresetCard::previewRequested, this, [this, chosen] {
      if (_openPreview) _openPreview(*chosen);
    });
    connect(card, &ThemePresetCard::brightnessToggled, this,
            [this] { _theme.setPresetBrightness(_theme.isDark() ? Brightness::light : Brightness::dark); });
    row->addWidget(card);
    _cards.push_back(card);
    if (preset.id == focused) card->setFocus();
  }
  row->addStretch();
}

}  // namespace tamrix
