/*
 * Assembles the search header: a line edit inside a painted box, next to the period button, forms
 * the title of an app bar between the back and clear buttons. Every edit passes through one
 * textChanged handler, which updates the clear button and forwards the text to the owner unless a
 * reset is running. Back and period taps leave as signals, while clear only empties the field and
 * so reaches the owner as an ordinary edit.
 */
#include "features/conversation/screens/conversation_search_bar.h"

#include "design/design_tokens.h"
#include "design/glass_icons.h"
#include "design/glass_painter.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/conversation/screens/conversation_header_bar.h"
#include "strings/tr.h"
#include "widgets/app_bar/glass_app_bar.h"
#include "widgets/glass/header_icon_action.h"

#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>

namespace tamrix {

namespace {

// The field's rounded box with the magnifier in front.
class SearchFieldBox : public QWidget {
public:
  SearchFieldBox() { setFixedHeight(40); }

protected:
  void paintEvent(QPaintEvent*) override {
    const GlassStyle& s = glassStyleOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // Half a pixel of inset keeps the 1 px outline inside the widget and on whole pixels: the left
    // edge at 0.5 is stroked from 0 to 1.
    const QRectF r = QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5);
    p.fillPath(roundedPath(r, 12), withAlpha(s.scheme.surfaceVariant, 0.3));
    p.setPen(QPen(withAlpha(FixedColors::accentCyan(), 0.3), 1));
    p.drawPath(roundedPath(r, 12));
    // The glyph covers 10 to 30 in both directions, which centres it in the fixed height of 40.
    // The box layout's left margin of 38 keeps the text clear of it.
    paintGlassIcon(p, GlassIcon::search, QRectF(10, 10, 20, 20), s.scheme.onSurfaceVariant);
  }
};

}  // namespace

ConversationSearchBar::ConversationSearchBar(bool floating, QWidget* parent) : QWidget(parent), _floating(floating) {
  setObjectName(QStringLiteral("conversation_search_bar"));
  setAttribute(Qt::WA_TranslucentBackground);
  auto* row = new QWidget;
  auto* rowLayout = new QHBoxLayout(row);
  rowLayout->setContentsMargins(0, 0, 0, 0);
  rowLayout->setSpacing(8);
  auto* box = new SearchFieldBox;
  auto* boxLayout = new QHBoxLayout(box);
  boxLayout->setContentsMargins(38, 0, 10, 0);
  _field = new QLineEdit;
  _field->setObjectName(QStringLiteral("chat_inline_search"));
  _field->setFrame(false);
  _field->setPlaceholderText(tamrix::tr(QStringLiteral("header_search_messages_hint")));
  _styleField();
  boxLayout->addWidget(_field, 1);
  rowLayout->addWidget(box, 1);
  _period = new HeaderIconAction(
      GlassIcon::calendar, tamrix::tr(QStringLiteral("header_search_period_tooltip")),
      [this] { Q_EMIT periodRequested(); }, 20);
  _period->setObjectName(QStringLiteral("search_period"));
  rowLayout->addWidget(_period, 0, Qt::AlignVCenter);

  auto* back = new HeaderIconAction(
      GlassIcon::back, QStringLiteral("Назад"), [this] { Q_EMIT closeRequested(); }, 24);
  back->setOnSurfaceColor(true);
  _clear = new HeaderIconAction(
      GlassIcon::close, tamrix::tr(QStringLiteral("header_search_clear_tooltip")), [this] { _field->clear(); }, 24);
  _clear->setOnSurfaceColor(true);
  // The field starts empty and textChanged fires only on a change, so the button has to be hidden
  // by hand here.
  _clear->hide();

  GlassAppBar::Options options;
  options.leading = back;
  options.title = row;
  options.actions = {_clear};
  options.barHeight = floating ? ConversationHeaderBar::kFloatingHeight : ConversationHeaderBar::kAnchoredHeight;
  options.verticalMargin = floating ? 6 : 8;
  options.showConnectionLine = true;
  options.cornerRadius = 16;
  _bar = new GlassAppBar(std::move(options), this);
  // The clear button follows the text even during a reset; only the outgoing signal is held back.
  connect(_field, &QLineEdit::textChanged, this, [this](const QString& text) {
    _clear->setVisible(!text.isEmpty());
    if (!_resetting) Q_EMIT textChanged(text);
  });
  setDateRangeActive(false);
}

// Needs `_field` to exist. The transparent base lets the painted box show through behind the text.
void ConversationSearchBar::_styleField() {
  const GlassStyle& style = glassStyleOf(this);
  QPalette palette = _field->palette();
  palette.setColor(QPalette::Text, style.scheme.onSurface);
  palette.setColor(QPalette::PlaceholderText, withAlpha(style.scheme.onSurfaceVariant, 0.7));
  palette.setColor(QPalette::Base, Qt::transparent);
  _field->setPalette(palette);
  _field->setFont(glassFont(style, 15));
}

void ConversationSearchBar::changeEvent(QEvent* event) {
  QWidget::changeEvent(event);
  // The field's text takes the colours of the theme it is shown in.
  if (event->type() == QEvent::StyleChange || event->type() == QEvent::ParentChange) _styleField();
}

void ConversationSearchBar::setDateRangeActive(bool active) {
  _period->setColor(active ? std::optional<QColor>(FixedColors::accentCyan()) : std::nullopt);
}

// clear() emits textChanged before it returns, so the flag covers exactly that emission. With
// "abc" in the field the clear button disappears and the owner hears nothing.
void ConversationSearchBar::reset() {
  _resetting = true;
  _field->clear();
  _resetting = false;
}

void ConversationSearchBar::focusField() { _field->setFocus(Qt::OtherFocusReason); }

QSize ConversationSearchBar::sizeHint() const { return QSize(400, _bar->sizeHint().height()); }

void ConversationSearchBar::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The bar is placed by hand, as this widget has no layout of its own.
  _bar->setGeometry(rect());
}

}  // namespace tamrix
