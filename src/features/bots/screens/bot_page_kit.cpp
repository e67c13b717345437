/*
 * Builds the labels, boxes, rows and buttons shared by the bot pages. Label colours are passed as
 * functions of the style, and labels and framed boxes look that style up from their own place in
 * the widget tree, so a piece made before it joins a window still gets the right colours later.
 * text(), colored() and mono() all go through styled(), while monoBox() and copyRow() put a mono()
 * label inside a framed box. Buttons made here pass through keyboard() before they are handed out.
 */
#include "features/bots/screens/bot_page_kit.h"

#include "design/glass_theme_host.h"
#include "features/settings/widgets/settings_page_frame.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_card.h"
#include "widgets/glass/glass_spinner.h"
#include "widgets/glass/header_icon_action.h"

#include <QClipboard>
#include <QEvent>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QVBoxLayout>
#include <QVariantAnimation>

namespace tamrix {

namespace {

// Keeps the alpha, written first as style sheets expect: black with an alpha of 128 becomes
// #80000000. A name without alpha would make a chip's faint background solid.
QString colorCss(const QColor& color) { return color.name(QColor::HexArgb); }

// A text whose colours come from the style of the tree it is shown in, taken again whenever it is
// shown or the style changes (a page built before it joined its window, a theme switch).
class ThemedLabel : public QLabel {
public:
  // An empty background function is allowed and means a transparent label; the colour function is
  // called without a check and must be set.
  ThemedLabel(const QString& text, BotPageKit::ColorFn color, BotPageKit::ColorFn background, QWidget* parent)
      : QLabel(text, parent), _color(std::move(color)), _background(std::move(background)) {
    _apply();
  }

protected:
  void showEvent(QShowEvent* event) override {
    _apply();
    QLabel::showEvent(event);
  }
  // Setting a style sheet raises StyleChange itself, so _apply can be entered again from its own
  // call; the comparison there ends the loop.
  void changeEvent(QEvent* event) override {
    if (event->type() == QEvent::StyleChange || event->type() == QEvent::ParentChange) _apply();
    QLabel::changeEvent(event);
  }

private:
  // Builds the whole sheet from the current style and sets it only if it differs from the last
  // one.
  void _apply() {
    const GlassStyle& s = glassStyleOf(this);
    QString sheet = QStringLiteral("color: %1;").arg(colorCss(_color(s)));
    sheet += _background ? QStringLiteral(" background: %1; border-radius: 6px; padding: 2px 6px;")
                               .arg(colorCss(_background(s)))
                         : QStringLiteral(" background: transparent;");
    if (sheet != _sheet) {
      // Stored before setStyleSheet, because that call leads back here through changeEvent; the
      // nested run then finds an equal sheet and stops.
      _sheet = sheet;
      setStyleSheet(sheet);
    }
  }

  BotPageKit::ColorFn _color;
  BotPageKit::ColorFn _background;
  QString _sheet;
};

// A rounded framed box painted from the style at paint time.
class FramedBox : public QWidget {
public:
  using QWidget::QWidget;

protected:
  void paintEvent(QPaintEvent*) override {
    const GlassStyle& s = glassStyleOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    p.setPen(QPen(s.tokens.glassBorder, 1));
    p.setBrush(withAlpha(s.scheme.onSurface, 0.06));
    // The half-pixel inset keeps the 1 px frame fully inside the widget; on the bare rectangle its
    // outer half would be cut off.
    p.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 10, 10);
  }
};

// The icon of a page's head, painted in its colour.
class IconView : public QWidget {
public:
  // Takes a finished colour, not a function of the style, and keeps it for its whole life.
  IconView(GlassIcon icon, int side, QColor color, QWidget* parent) : QWidget(parent), _icon(icon), _color(color) {
    setFixedSize(side, side);
    setAccessibleName(QString());
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintGlassIcon(p, _icon, QRectF(rect()), _color);
  }

private:
  GlassIcon _icon;
  QColor _color;
};

// A turning busy arc; it turns only while shown.
class Spinner : public QWidget {
public:
  explicit Spinner(QWidget* parent) : QWidget(parent), _turn(new QVariantAnimation(this)) {
    setFixedSize(36, 36);
    _turn->setStartValue(0.0);
    _turn->setEndValue(1.0);
    _turn->setDuration(1000);
    // Loops without end, one turn a second; only hideEvent stops it.
    _turn->setLoopCount(-1);
    connect(_turn, &QVariantAnimation::valueChanged, this, [this](const QVariant& v) {
      _phase = v.toDouble();
      update();
    });
  }

protected:
  void showEvent(QShowEvent*) override {
    // With reduced animations the turn is not started, and the arc is painted standing still at
    // the current phase, 0 at first.
    if (!glassStyleOf(this).effectiveReduceAnimations()) _turn->start();
  }
  // Stops the updates while nobody can see the arc; the next showEvent starts them again.
  void hideEvent(QHideEvent*) override { _turn->stop(); }
  void paintEvent(QPaintEvent*) override {
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    paintGlassSpinner(p, QRectF(rect()).adjusted(4, 4, -4, -4), glassStyleOf(this).scheme.primary, 3, _phase);
  }

private:
  QVariantAnimation* _turn;
  double _phase = 0;
};

}  // namespace

// The base of the text helpers: a wrapping label with no background whose colour is asked from the
// given function each time the style is applied.
QLabel* BotPageKit::styled(const QString& text, int pixelSize, ColorFn color, QWidget* parent, bool bold) {
  auto* label = new ThemedLabel(text, std::move(color), {}, parent);
  QFont font = label->font();
  font.setPixelSize(pixelSize);
  if (bold) font.setWeight(QFont::DemiBold);
  label->setFont(font);
  label->setWordWrap(true);
  // Shows markup letter for letter: a text holding <b> stays as typed, where QLabel's automatic
  // detection would turn it into bold.
  label->setTextFormat(Qt::PlainText);
  return label;
}

QLabel* BotPageKit::text(const QString& text, int pixelSize, QWidget* parent, bool bold, bool muted) {
  if (muted) return styled(text, pixelSize, [](const GlassStyle& s) { return s.scheme.onSurfaceVariant; }, parent, bold);
  return styled(text, pixelSize, [](const GlassStyle& s) { return s.scheme.onSurface; }, parent, bold);
}

QLabel* BotPageKit::colored(const QString& text, int pixelSize, const QColor& color, QWidget* parent, bool bold) {
  // The colour is captured by value and the style ignored, so this text looks the same in each
  // theme.
  return styled(text, pixelSize, [color](const GlassStyle&) { return color; }, parent, bold);
}

QLabel* BotPageKit::mono(const QString& text, int pixelSize, QWidget* parent, bool selectable, ColorFn color) {
  // The default argument is an empty function, which may not be called, so it is replaced by the
  // normal text colour before it reaches styled().
  if (!color) color = [](const GlassStyle& s) { return s.scheme.onSurface; };
  QLabel* label = styled(text, pixelSize, std::move(color), parent);
  // This font replaces the one styled() set, so the pixel size has to be given again.
  QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
  font.setPixelSize(pixelSize);
  label->setFont(font);
  if (selectable) label->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
  return label;
}

QWidget* BotPageKit::monoBox(const QString& text, QWidget* parent) {
  auto* box = new FramedBox(parent);
  box->setObjectName(QStringLiteral("botMonoBox"));
  auto* layout = new QVBoxLayout(box);
  layout->setContentsMargins(12, 10, 12, 10);
  QLabel* label = mono(text, 12, box);
  label->setWordWrap(true);
  label->setAccessibleName(text);
  layout->addWidget(label);
  return box;
}

// The row does not touch the clipboard itself; onCopy has to do the copying. If button is given,
// it receives the copy button, which stays owned by the row, so the caller may enable or disable
// it later but must not delete it.
QWidget* BotPageKit::copyRow(const QString& text, const QString& tooltip, std::function<void()> onCopy, bool enabled,
                             QWidget* parent, QAbstractButton** button) {
  auto* row = new FramedBox(parent);
  row->setObjectName(QStringLiteral("botCopyRow"));
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(12, 6, 6, 6);
  QLabel* label = mono(text, 13, row);
  label->setWordWrap(true);
  layout->addWidget(label, 1);
  auto* copyButton = new HeaderIconAction(GlassIcon::contentCopy, tooltip, std::move(onCopy), 20);
  // The button is made without a parent and joins the row here, so it is destroyed with it.
  copyButton->setParent(row);
  copyButton->setEnabled(enabled);
  keyboard(copyButton);
  layout->addWidget(copyButton, 0, Qt::AlignVCenter);
  if (button) *button = copyButton;
  return row;
}

QLabel* BotPageKit::chip(const QString& text, ColorFn color, QWidget* parent) {
  // Derived from the text's own colour function, so both follow the style together. The function
  // is captured by copy because the label needs it as well.
  ColorFn background = [color](const GlassStyle& s) { return withAlpha(color(s), 0.12); };
  auto* label = new ThemedLabel(text, color, std::move(background), parent);
  QFont font = label->font();
  font.setPixelSize(10);
  font.setWeight(QFont::DemiBold);
  label->setFont(font);
  label->setTextFormat(Qt::PlainText);
  // Keeps the tag from growing beyond its text when a layout has room to spare.
  label->setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
  return label;
}

QWidget* BotPageKit::spinner(QWidget* parent) {
  auto* holder = new QWidget(parent);
  auto* column = new QVBoxLayout(holder);
  // Equal stretches above and below keep the arc in the middle of whatever height the holder gets.
  column->addStretch();
  auto* spin = new Spinner(holder);
  spin->setObjectName(QStringLiteral("botLoading"));
  spin->setAccessibleName(QStringLiteral("Загрузка"));
  column->addWidget(spin, 0, Qt::AlignCenter);
  column->addStretch();
  return holder;
}

AppButton* BotPageKit::button(GlassIcon icon, const QString& label, std::function<void()> onPressed, QWidget* parent,
                              bool fullWidth) {
  auto* made = new AppButton(label, std::move(onPressed), AppButtonType::primary, AppButtonSize::medium, parent);
  made->setIcon(icon);
  made->setFullWidth(fullWidth);
  made->setAccessibleName(label);
  keyboard(made);
  return made;
}

HeaderIconAction* BotPageKit::action(GlassIcon icon, const QString& tooltip, std::function<void()> onTap) {
  // Made without a parent; whoever receives it must place it in a widget, as refreshablePage()
  // does by handing it to the frame.
  auto* made = new HeaderIconAction(icon, tooltip, std::move(onTap));
  keyboard(made);
  return made;
}

QWidget* BotPageKit::icon(GlassIcon icon, int side, const QColor& color, QWidget* parent) {
  return new IconView(icon, side, color, parent);
}

GlassCard* BotPageKit::card(QWidget* parent, QVBoxLayout** column) { return SettingsPageFrame::card(parent, column); }

void BotPageKit::keyboard(QAbstractButton* button) { SettingsPageFrame::keyboard(button); }

void BotPageKit::copy(const QString& text) {
  // Without a clipboard the call does nothing, and the caller is not told.
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(text);
}

// The page must not have a layout yet, since a widget holds one and this function installs it. The
// returned frame is where the caller adds the content.
SettingsPageFrame* BotPageKit::refreshablePage(QWidget* page, const QString& title, std::function<void()> back,
                                               std::function<void()> refresh) {
  SettingsPageFrame::Options frame{false, title, QString(), std::move(back)};
  std::vector<QWidget*> actions{action(GlassIcon::refresh, QStringLiteral("Обновить"), std::move(refresh))};
  auto* shown = new SettingsPageFrame(frame, page, actions);
  auto* layout = new QVBoxLayout(page);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(shown);
  return shown;
}

}  // namespace tamrix
