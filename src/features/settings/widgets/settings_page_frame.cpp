/*
 * Lays out a scrolling column for a settings screen, with a background behind it and an app bar
 * above it unless the screen is embedded. The scroll area fills the whole frame, and only the
 * column's top margin keeps the content clear of the bar. That margin follows the height the bar
 * reports through a callback, so geometry is worked out again on each resize and each changed
 * report. The static builders keep no state of the frame and also work for widgets outside it.
 */
#include "features/settings/widgets/settings_page_frame.h"

#include "design/glass_scroll_bar_style.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "widgets/app_bar/glass_app_bar.h"
#include "widgets/app_bar/glass_back_button.h"
#include "widgets/glass/controls/glass_key_activation.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/liquid_glass_background.h"
#include "widgets/glass/transparent_scroll.h"
#include "widgets/themed_text_label.h"

#include <QAbstractButton>
#include <QEvent>
#include <QLabel>
#include <QProgressBar>
#include <QScrollArea>
#include <QScrollBar>
#include <QVBoxLayout>

namespace tamrix {

SettingsPageFrame::SettingsPageFrame(Options options, QWidget* parent, std::vector<QWidget*> actions)
    : QWidget(parent), _options(std::move(options)) {
  // Created before the scroll area, because later siblings stack above earlier ones and the
  // background has to stay at the bottom.
  if (!_options.embedded) _background = new LiquidGlassBackground(this);
  _scroll = new QScrollArea(this);
  _scroll->setWidgetResizable(true);
  _scroll->setFrameShape(QFrame::NoFrame);
  _scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  _content = new QWidget;
  _column = new QVBoxLayout(_content);
  _column->setSpacing(24);
  setTransparentScrollContent(_scroll, _content);
  _applyScrollBarLook();
  if (!_options.embedded) {
    GlassAppBar::Options bar;
    bar.leading = new GlassBackButton([this] {
      // `onBack` is optional; without it the button does nothing.
      if (_options.onBack) _options.onBack();
    });
    bar.titleText = _options.title;
    bar.subtitle = _options.subtitle;
    bar.actions = std::move(actions);
    bar.onBottom = [this](double bottom) {
      // A repeated report of the same value ends here, which spares a needless layout pass.
      if (bottom == _appBarBottom) return;
      _appBarBottom = bottom;
      _layout();
    };
    _appBar = new GlassAppBar(bar, this);
    _appBar->raise();
  }
  _layout();
}

// The bar's bottom is cut to whole pixels: 56.5 gives 56 + 8 = 64. Zero means nothing has been
// reported yet, and 88 stands in until then.
int SettingsPageFrame::topPadding() const {
  if (_options.embedded) return 8;
  return _appBarBottom > 0 ? int(_appBarBottom) + 8 : 88;
}

// The null checks cover the embedded form, which has neither background nor bar. The scroll area
// takes the full rectangle even under the bar, so content can scroll behind it.
void SettingsPageFrame::_layout() {
  _column->setContentsMargins(16, topPadding(), 16, 24);
  if (_background) _background->setGeometry(rect());
  _scroll->setGeometry(rect());
  if (_appBar) _appBar->setGeometry(0, 0, width(), _appBar->sizeHint().height());
}

void SettingsPageFrame::_applyScrollBarLook() { GlassScrollBarStyle::apply(_scroll->verticalScrollBar()); }

void SettingsPageFrame::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The theme host announces a new style this way; the bar keeps the glass look (its colours are
  // read as it paints).
  if (event->type() == QEvent::StyleChange) _applyScrollBarLook();
}

void SettingsPageFrame::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  _layout();
}

ThemedTextLabel* SettingsPageFrame::text(const QString& text, int pixelSize, QWidget* parent, bool bold, bool muted) {
  auto* label = new ThemedTextLabel(text, ThemedTextLabel::textIn([muted](const GlassStyle& style) {
                                      return muted ? style.scheme.onSurfaceVariant : style.scheme.onSurface;
                                    }),
                                    parent);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  if (bold) font.setWeight(QFont::DemiBold);
  label->setFont(font);
  label->setWordWrap(true);
  // Plain text keeps characters such as < visible instead of having them read as markup.
  label->setTextFormat(Qt::PlainText);
  return label;
}

// `name` goes to the spinner, while the returned widget is the holder around it; removing the
// holder takes the spinner along.
QWidget* SettingsPageFrame::addLoadingIndicator(const QString& name) {
  auto* holder = new QWidget(_content);
  auto* column = new QVBoxLayout(holder);
  auto* spinner = new QProgressBar(holder);
  spinner->setRange(0, 0);  // busy
  spinner->setTextVisible(false);
  spinner->setFixedWidth(120);
  spinner->setObjectName(name);
  column->addStretch();
  column->addWidget(spinner, 0, Qt::AlignCenter);
  column->addStretch();
  // Stretch 1 lets the holder claim the column's free height, and the two inner stretches then
  // centre the spinner in it.
  _column->addWidget(holder, 1);
  return holder;
}

// `column` may be null when the caller does not need the layout. The body's margins are zero, so
// the padding of 16 is not added twice.
GlassCard* SettingsPageFrame::card(QWidget* parent, QVBoxLayout** column) {
  auto* card = new GlassCard(parent);
  card->setPadding(QMargins(16, 16, 16, 16));
  auto* body = new QWidget(card);
  auto* layout = new QVBoxLayout(body);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->setSpacing(10);
  card->setChild(body);
  if (column) *column = layout;
  return card;
}

// Strong focus accepts both Tab and a click.
void SettingsPageFrame::keyboard(QAbstractButton* button) {
  button->setFocusPolicy(Qt::StrongFocus);
  GlassKeyActivation::install(button);
}

}  // namespace tamrix
