/*
 * Wraps a Qt editor in a painted box with a label band above and an error band below. The
 * constructor creates either the single-line or the multi-line editor, and the other methods go
 * through whichever exists. Edits travel from the editor's signal to this widget's textChanged,
 * while validation runs only when validate is called and leaves its result for painting. The
 * editor itself is transparent, so fill, border and icon all come from paintEvent, whose numbers
 * must agree with the layout margins set in the constructor.
 */
#include "widgets/glass/glass_text_field.h"

#include "design/design_tokens.h"
#include "design/glass_painter.h"
#include "design/glass_theme_host.h"
#include "widgets/glass/controls/glass_focus_ring.h"

#include <QEvent>
#include <QFontMetricsF>
#include <QHBoxLayout>
#include <QLineEdit>
#include <QPainter>
#include <QPlainTextEdit>
#include <QTimer>

namespace tamrix {

namespace {
constexpr int kFieldHeight = 48;
// Reserved even without an error, so the field does not change height when one appears.
constexpr int kErrorHeight = 18;
}  // namespace

GlassTextField::GlassTextField(Options options, QWidget* parent) : QWidget(parent), _options(std::move(options)) {
  const GlassStyle& s = glassStyleOf(this);
  _labelHeight = _options.label.isEmpty() ? 0 : 20;
  auto* row = new QHBoxLayout(this);
  // With an icon the editor starts at 44: 14 px of padding, the 20 px icon and a 10 px gap.
  // paintEvent draws the icon at the same 14 and 20.
  const int left = _options.prefixIcon != GlassIcon::none ? 14 + 20 + 10 : 14;
  row->setContentsMargins(left, _labelHeight + 4, 8, 4 + kErrorHeight);
  row->setSpacing(6);
  QWidget* editorWidget = nullptr;
  if (_options.maxLines > 1) {
    _multi = new QPlainTextEdit(this);
    _multi->setPlaceholderText(_options.hint);
    _multi->setFrameShape(QFrame::NoFrame);
    // Sized for maxLines rows plus 12 px: three rows of an 18 px font give 66.
    _multi->setFixedHeight(int(QFontMetricsF(glassFont(s, 15)).height() * _options.maxLines + 12));
    connect(_multi, &QPlainTextEdit::textChanged, this, [this] { Q_EMIT textChanged(text()); });
    editorWidget = _multi;
  } else {
    _line = new QLineEdit(this);
    _line->setPlaceholderText(_options.hint);
    _line->setFrame(false);
    _line->setFixedHeight(kFieldHeight - 8);
    if (_options.obscure) _line->setEchoMode(QLineEdit::Password);
    if (_options.maxLength) _line->setMaxLength(*_options.maxLength);
    connect(_line, &QLineEdit::textChanged, this, &GlassTextField::textChanged);
    editorWidget = _line;
  }
  // The editor is the node assistive tools reach: named by the label (else the hint).
  editorWidget->setAccessibleName(_options.label.isEmpty() ? _options.hint : _options.label);
  editorWidget->setFont(glassFont(s, 15));
  editorWidget->setAttribute(Qt::WA_TranslucentBackground);
  editorWidget->setAutoFillBackground(false);
  // Keyboard focus goes to the editor, not to this widget, so its focus events are watched to
  // repaint the border drawn here.
  editorWidget->installEventFilter(this);
  row->addWidget(editorWidget, 1);
  // Adding the suffix to the layout makes it a child of this field, which then owns it.
  if (_options.suffix) row->addWidget(_options.suffix, 0, Qt::AlignVCenter);
  // Disabling sends EnabledChange at once, and changeEvent then recolours the editor, so the
  // editor has to exist before this call.
  setEnabled(_options.enabled);
  setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  // A single-line field is 48 + 18 = 66 high, or 86 with the 20 px label.
  setFixedHeight(_labelHeight + (_multi ? _multi->height() + 8 : kFieldHeight) + kErrorHeight);
  _applyEditorColors();
  // Waits for the event loop, when the form around the field has had a chance to be built. With
  // the editor as context, the call is dropped if the editor is destroyed first.
  if (_options.autofocus) QTimer::singleShot(0, editorWidget, [editorWidget] { editorWidget->setFocus(); });
}

QWidget* GlassTextField::editor() const { return _line ? static_cast<QWidget*>(_line) : _multi; }

QString GlassTextField::text() const { return _line ? _line->text() : _multi->toPlainText(); }

// Nothing is emitted here: the editor's own change signal is already passed on as textChanged.
void GlassTextField::setText(const QString& text) {
  if (_line) {
    _line->setText(text);
  } else {
    _multi->setPlainText(text);
  }
}

bool GlassTextField::hasEditorFocus() const { return editor()->hasFocus(); }

bool GlassTextField::validate() {
  // Without a validator any earlier error is cleared and the field passes. The result stays until
  // the next call; typing does not reset it.
  _error = _options.validator ? _options.validator(text()) : std::nullopt;
  // The error under the field is read with it.
  editor()->setAccessibleDescription(_error.value_or(QString()));
  update();
  return !_error;
}

void GlassTextField::showEvent(QShowEvent* event) {
  // The style is the one of the host the field ended up in.
  _applyEditorColors();
  QWidget::showEvent(event);
}

bool GlassTextField::eventFilter(QObject* watched, QEvent* event) {
  // Only observes: the event still goes on to the editor.
  if (event->type() == QEvent::FocusIn || event->type() == QEvent::FocusOut) update();
  return QWidget::eventFilter(watched, event);
}

void GlassTextField::changeEvent(QEvent* event) {
  if (event->type() == QEvent::ParentChange || event->type() == QEvent::EnabledChange ||
      event->type() == QEvent::StyleChange) {
    _applyEditorColors();
  }
  QWidget::changeEvent(event);
}

void GlassTextField::_applyEditorColors() {
  const GlassStyle& s = glassStyleOf(this);
  // Starts from the editor's current palette, so roles not set below keep their colours.
  QPalette pal = editor()->palette();
  pal.setColor(QPalette::Text, s.scheme.onSurface);
  pal.setColor(QPalette::PlaceholderText, withAlpha(s.scheme.onSurface, 0.4));
  pal.setColor(QPalette::Base, Qt::transparent);
  pal.setColor(QPalette::Window, Qt::transparent);
  editor()->setPalette(pal);
}

QRectF GlassTextField::_boxRect() const {
  // Inset by 0.75, half of a 1.5 px pen. A labelled single-line field, 86 high, gets a box from y
  // 20.75 to 67.25.
  return QRectF(0.75, _labelHeight + 0.75, width() - 1.5, height() - _labelHeight - kErrorHeight - 1.5);
}

void GlassTextField::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  if (_labelHeight > 0) {
    p.setFont(glassFont(s, 12, 500));
    p.setPen(withAlpha(s.accent, 0.8));
    p.drawText(QRectF(4, 0, width() - 8, _labelHeight), Qt::AlignLeft | Qt::AlignVCenter, _options.label);
  }
  const QRectF box = _boxRect();
  const QPainterPath path = roundedPath(box, 14);
  p.fillPath(path, s.dark ? withAlpha(FixedColors::darkSurface(), 0.6) : withAlpha(s.scheme.surface, 0.8));
  const bool focused = hasEditorFocus();
  QPen pen;
  // The order sets the priority: disabled wins over an error, and an error over focus, which then
  // only thickens the red line. A disabled field keeps its faint border but still shows its error
  // text below.
  if (!isEnabled()) {
    pen = QPen(withAlpha(s.scheme.onSurface, 0.1), 1);
  } else if (_error) {
    pen = QPen(Qt::red, focused ? 2 : 1.5);
  } else if (focused) {
    pen = QPen(withAlpha(s.accent, 0.6), 1.5);
  } else {
    pen = QPen(withAlpha(s.accent, s.dark ? 0.2 : 0.15), 1);
  }
  p.setPen(pen);
  p.setBrush(Qt::NoBrush);
  p.drawPath(path);
  // The kit's ring while the editor holds the keyboard focus, as on every other control.
  if (focused) GlassFocusRing::paint(p, box, 14, s.tokens, s.dark);
  if (_options.prefixIcon != GlassIcon::none) {
    paintGlassIcon(p, _options.prefixIcon, QRectF(14, box.center().y() - 10, 20, 20),
                   withAlpha(s.scheme.onSurface, 0.6));
  }
  if (_error) {
    p.setFont(glassFont(s, 12));
    p.setPen(Qt::red);
    p.drawText(QRectF(6, box.bottom() + 2, width() - 12, kErrorHeight - 2), Qt::AlignLeft | Qt::AlignVCenter, *_error);
  }
}

}  // namespace tamrix
