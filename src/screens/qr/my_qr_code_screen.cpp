/*
 * Shows the user's own QR code with name, ID and instructions, and prepares the text of the code
 * in the background. The constructor builds every widget once; after that _refresh alone brings
 * them in line with the state, which is the options, the loading flag and the card text. The first
 * show calls start, which launches _generate; its result comes back through _setCard, which ends
 * the loading state and refreshes. When embedded, the screen leaves out its app bar and background
 * and relies on its host for both.
 */
#include "screens/qr/my_qr_code_screen.h"

#include "design/glass_icons.h"
#include "design/glass_theme_host.h"
#include "services/contacts/contact_qr_data.h"
#include "services/contacts/own_contact_card_source.h"
#include "services/notifications/app_notification_service.h"
#include "widgets/app_bar/glass_app_bar.h"
#include "widgets/app_bar/glass_back_button.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_spinner.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/transparent_scroll.h"
#include "widgets/qr/qr_code_view.h"

#include <QClipboard>
#include <QFontDatabase>
#include <QGuiApplication>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QTimer>
#include <QVBoxLayout>

namespace tamrix {

namespace {

// The card holding the QR code is white in both themes: a QR code is read dark on light.
const QColor kCardColor = Qt::white;

// Text on the white card: the light theme's on-surface colour.
QColor onCard() { return GlassStyle::light().scheme.onSurface; }

// A painted block: the callback draws it into the widget's rectangle.
class Painted : public QWidget {
public:
  using Paint = std::function<void(QPainter&, const QRectF&, const GlassStyle&)>;
  // The callback runs on every paint, so whatever it captures has to live as long as this widget.
  // The size is fixed because a plain widget without a layout has no size hint to offer.
  Painted(QSize size, Paint paint, QWidget* parent = nullptr) : QWidget(parent), _paint(std::move(paint)) {
    setFixedSize(size);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // The style is looked up at paint time, so a repaint is enough to take on a new theme.
    _paint(painter, rect(), glassStyleOf(this));
  }

private:
  Paint _paint;
};

// A white rounded card around its layout.
class WhiteCard : public QWidget {
public:
  using QWidget::QWidget;

protected:
  void paintEvent(QPaintEvent*) override {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(Qt::NoPen);
    painter.setBrush(kCardColor);
    painter.drawRoundedRect(QRectF(rect()), 24, 24);
  }
};

// The panel of instructions: a glass fill with a hairline border.
class GlassPanel : public QWidget {
public:
  using QWidget::QWidget;

protected:
  void paintEvent(QPaintEvent*) override {
    const GlassStyle& s = glassStyleOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(s.tokens.glassBorder, 1));
    painter.setBrush(s.tokens.glassFill);
    // A one-pixel pen is centred on its path. Moving the edges in by half a pixel keeps the whole
    // border inside the widget; otherwise its outer half would be clipped.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), s.cardRadius, s.cardRadius);
  }
};

// A row that runs `onTap` when clicked.
class Tappable : public QWidget {
public:
  Tappable(std::function<void()> onTap, QWidget* parent = nullptr) : QWidget(parent), _onTap(std::move(onTap)) {
    setCursor(Qt::PointingHandCursor);
  }

protected:
  void mouseReleaseEvent(QMouseEvent* event) override {
    // Letting go outside the row cancels the tap. The base handler is not called, so the event
    // stays accepted and does not travel on to the parent.
    if (rect().contains(event->position().toPoint()) && _onTap) _onTap();
  }

private:
  std::function<void()> _onTap;
};

enum class InstructionIcon { qrScanner, share, lock };

// Draws in proportion to the box, with a 3-pixel inset that leaves room for the stroke. The
// 28-pixel box used by the rows gives b from 3 to 25 on both axes, 22 wide, and a bracket arm c of
// 6.6. Pen and brush are changed freely here, since save and restore bring back the caller's.
void paintInstructionIcon(QPainter& p, InstructionIcon icon, const QRectF& box, const QColor& color) {
  p.save();
  p.setPen(QPen(color, 1.8, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  const QRectF b = box.adjusted(3, 3, -3, -3);
  const double c = b.width() * 0.3;
  switch (icon) {
    case InstructionIcon::qrScanner: {
      // Four corner brackets and a scan line.
      QPainterPath path;
      // Each moveTo opens a new subpath, so the brackets stay separate strokes. In a 28-pixel box
      // this first one runs from (3, 9.6) through the corner (3, 3) to (9.6, 3).
      path.moveTo(b.left(), b.top() + c);
      path.lineTo(b.topLeft());
      path.lineTo(b.left() + c, b.top());
      path.moveTo(b.right() - c, b.top());
      path.lineTo(b.topRight());
      path.lineTo(b.right(), b.top() + c);
      path.moveTo(b.right(), b.bottom() - c);
      path.lineTo(b.bottomRight());
      path.lineTo(b.right() - c, b.bottom());
      path.moveTo(b.left() + c, b.bottom());
      path.lineTo(b.bottomLeft());
      path.lineTo(b.left(), b.bottom() - c);
      path.moveTo(b.left() + 2, b.center().y());
      path.lineTo(b.right() - 2, b.center().y());
      p.drawPath(path);
      break;
    }
    case InstructionIcon::share: {
      // The two right-hand dots and the middle left one; in a 28-pixel box they are (23, 5), (23,
      // 23) and (5, 14).
      const QPointF a(b.right() - 2, b.top() + 2), m(b.left() + 2, b.center().y()), z(b.right() - 2, b.bottom() - 2);
      p.drawLine(a, m);
      p.drawLine(m, z);
      // Filled only after the lines are drawn, so the dots cover the line ends.
      p.setBrush(color);
      for (const QPointF& pt : {a, m, z}) p.drawEllipse(pt, 2.6, 2.6);
      break;
    }
    case InstructionIcon::lock: {
      // In a 28-pixel box the body starts at y 13, is 12 high and ends at 25, level with the
      // bottom of the inset box.
      const QRectF body(b.left() + 1, b.center().y() - 1, b.width() - 2, b.height() / 2 + 1);
      p.drawRoundedRect(body, 2.5, 2.5);
      const QRectF shackle(b.left() + b.width() * 0.25, b.top(), b.width() * 0.5, b.height() * 0.6);
      // Qt counts arc angles in sixteenths of a degree, so 180 * 16 is a half turn; from angle 0
      // it runs anticlockwise over the top of the ellipse.
      p.drawArc(shackle, 0, 180 * 16);
      // The arc ends at the ellipse's middle height, above the body, so two straight legs close
      // the gap. In a 28-pixel box they run from y 9.6 down to 13.
      p.drawLine(QPointF(shackle.left(), shackle.center().y()), QPointF(shackle.left(), body.top()));
      p.drawLine(QPointF(shackle.right(), shackle.center().y()), QPointF(shackle.right(), body.top()));
      break;
    }
  }
  p.restore();
}

void paintCopyIcon(QPainter& p, const QRectF& box, const QColor& color) {
  p.save();
  p.setPen(QPen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
  p.setBrush(Qt::NoBrush);
  const QRectF b = box.adjusted(2, 2, -2, -2);
  // Two squares of 70% of the side, pushed to opposite corners. A 20-pixel box leaves 16 inside
  // the inset, so each is 11.2 wide, offset from the other by 4.8. With no brush, both outlines
  // show where they overlap.
  p.drawRoundedRect(QRectF(b.left() + b.width() * 0.3, b.top(), b.width() * 0.7, b.height() * 0.7), 2, 2);
  p.drawRoundedRect(QRectF(b.left(), b.top() + b.height() * 0.3, b.width() * 0.7, b.height() * 0.7), 2, 2);
  p.restore();
}

// The row is returned without a parent; the layout it is added to gives it one. The icon keeps to
// the top, so it stays beside the title when the text below wraps or grows.
QWidget* instructionRow(InstructionIcon icon, const QString& title, const QString& line) {
  auto* row = new QWidget;
  auto* layout = new QHBoxLayout(row);
  layout->setContentsMargins(16, 12, 16, 12);
  layout->setSpacing(14);
  layout->addWidget(
      new Painted(QSize(28, 28), [icon](QPainter& p, const QRectF& r,
                                        const GlassStyle& s) { paintInstructionIcon(p, icon, r, s.accent); }),
      0, Qt::AlignTop);
  auto* texts = new QVBoxLayout;
  texts->setSpacing(3);
  texts->addWidget(new GlassText(title, 15, 600, [](const GlassStyle& s) { return s.scheme.onSurface; }));
  texts->addWidget(new GlassText(line, 13, 400, [](const GlassStyle& s) { return s.scheme.onSurfaceVariant; }));
  layout->addLayout(texts, 1);
  return row;
}

QWidget* divider() {
  // The line is inset by 16 pixels on each side to match the side margins of the rows: a 300-pixel
  // panel gets a line from 16 to 284.
  auto* line = new Painted(QSize(1, 1), [](QPainter& p, const QRectF& r, const GlassStyle& s) {
    p.fillRect(r.adjusted(16, 0, -16, 0), s.tokens.glassBorder);
  });
  // Painted has fixed both dimensions at one pixel. Only the width limits are lifted again, so the
  // divider stretches with the panel and stays one pixel high.
  line->setMinimumWidth(0);
  line->setMaximumWidth(QWIDGETSIZE_MAX);
  line->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  return line;
}

}  // namespace

// Widgets are created without parents and adopted as they enter a layout. Callbacks that capture
// this belong to descendants of the screen, so they do not outlive it.
MyQrCodeScreen::MyQrCodeScreen(std::shared_ptr<OwnContactCardSource> source, Options options, QWidget* parent)
    : QWidget(parent), _source(std::move(source)), _options(std::move(options)) {
  setObjectName(QStringLiteral("MyQrCodeScreen"));
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);
  if (!_options.embedded) {
    GlassAppBar::Options bar;
    bar.leading = new GlassBackButton([this] { Q_EMIT backRequested(); });
    bar.titleText = QStringLiteral("Мой QR-код");
    root->addWidget(new GlassAppBar(bar));
  }

  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(20, 16, 20, 24);
  column->setSpacing(16);

  // The loading row and the card both stay in the column for good, and _refresh shows one of them
  // at a time. The instructions and the copy button below are there in either state.
  _loadingRow = new QWidget;
  auto* loading = new QVBoxLayout(_loadingRow);
  loading->setContentsMargins(0, 24, 0, 8);
  loading->setSpacing(12);
  auto* spinner = new Painted(QSize(36, 36), [](QPainter& p, const QRectF& r, const GlassStyle& s) {
    paintGlassSpinner(p, r.adjusted(3, 3, -3, -3), s.accent, 3, 0.15);
  });
  loading->addWidget(spinner, 0, Qt::AlignHCenter);
  auto* preparing = new GlassText(QStringLiteral("Подготовка E2E ключей..."), 14, 500,
                                  [](const GlassStyle& s) { return s.scheme.onSurfaceVariant; });
  preparing->setAlignment(Qt::AlignHCenter);
  loading->addWidget(preparing);
  column->addWidget(_loadingRow);

  _card = new WhiteCard;
  _card->setObjectName(QStringLiteral("my_qr_card"));
  auto* card = new QVBoxLayout(_card);
  card->setContentsMargins(24, 24, 24, 20);
  card->setSpacing(12);
  // The code inside a cyan-to-violet frame.
  auto* frame = new Painted(QSize(220 + 24, 220 + 24), [](QPainter& p, const QRectF& r, const GlassStyle& s) {
    QLinearGradient gradient(r.topLeft(), r.bottomRight());
    gradient.setColorAt(0, s.accent);
    gradient.setColorAt(1, s.accentViolet);
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawRoundedRect(r, 20, 20);
    p.setBrush(kCardColor);
    p.drawRoundedRect(r.adjusted(5, 5, -5, -5), 16, 16);
  });
  _qr = new QrCodeView(220, frame);
  // The code is placed by hand, as the frame has no layout. An offset of 12 centres 220 in 244 and
  // leaves 7 pixels of white between the ring and the code's view.
  _qr->move(12, 12);
  card->addWidget(frame, 0, Qt::AlignHCenter);
  // Reads the name from the options on each paint, so a change of name needs an update of this
  // widget to become visible.
  _badge = new Painted(QSize(48, 48), [this](QPainter& p, const QRectF& r, const GlassStyle& s) {
    QLinearGradient gradient(r.topLeft(), r.bottomRight());
    gradient.setColorAt(0, s.accent);
    gradient.setColorAt(1, s.accentViolet);
    p.setPen(Qt::NoPen);
    p.setBrush(gradient);
    p.drawEllipse(r);
    QFont font = p.font();
    font.setPixelSize(20);
    font.setWeight(QFont::Bold);
    p.setFont(font);
    p.setPen(kCardColor);
    const QString name = _options.displayName.value_or(QString());
    // A name such as "anna" gives "A". An empty name draws no letter, though _refresh hides the
    // badge in that case anyway.
    p.drawText(r, Qt::AlignCenter, name.isEmpty() ? QString() : name.left(1).toUpper());
  });
  card->addWidget(_badge, 0, Qt::AlignHCenter);
  // Left empty here, as _refresh at the end of the constructor fills it in. Its colour ignores the
  // current theme because the card stays white in the dark one too.
  _name = new GlassText(QString(), 18, 700, [](const GlassStyle&) { return onCard(); });
  _name->setAlignment(Qt::AlignHCenter);
  _name->setObjectName(QStringLiteral("my_qr_name"));
  card->addWidget(_name);
  auto* slotLine = new Tappable([this] { _copySlotId(); });
  slotLine->setObjectName(QStringLiteral("my_qr_slot"));
  auto* slotRow = new QHBoxLayout(slotLine);
  slotRow->setContentsMargins(0, 4, 0, 0);
  slotRow->setSpacing(8);
  // Equal stretches on both sides keep the ID and the copy icon centred as one group, while the
  // whole width of the row takes the tap.
  slotRow->addStretch(1);
  auto* slotText = new Painted(QSize(150, 28), [this](QPainter& p, const QRectF& r, const GlassStyle&) {
    QFont font = QFontDatabase::systemFont(QFontDatabase::FixedFont);
    font.setPixelSize(20);
    font.setWeight(QFont::DemiBold);
    font.setLetterSpacing(QFont::AbsoluteSpacing, 4);
    p.setFont(font);
    p.setPen(onCard());
    p.drawText(r, Qt::AlignCenter, _options.slotId);
  });
  slotRow->addWidget(slotText);
  slotRow->addWidget(new Painted(QSize(20, 20), [](QPainter& p, const QRectF& r, const GlassStyle&) {
    paintCopyIcon(p, r, withAlpha(onCard(), 0.6));
  }));
  slotRow->addStretch(1);
  card->addWidget(slotLine);
  column->addWidget(_card);

  auto* panel = new GlassPanel;
  auto* rows = new QVBoxLayout(panel);
  rows->setContentsMargins(0, 4, 0, 4);
  rows->setSpacing(0);
  rows->addWidget(instructionRow(InstructionIcon::qrScanner, QStringLiteral("Отсканируйте QR"),
                                 QStringLiteral("Друг может отсканировать этот код чтобы добавить вас")));
  rows->addWidget(divider());
  // The ID becomes part of this text once, at construction, whereas the card paints it from the
  // options each time.
  rows->addWidget(instructionRow(InstructionIcon::share, QStringLiteral("Или поделитесь ID"),
                                 QStringLiteral("Отправьте свой 6-символьный ID: ") + _options.slotId));
  rows->addWidget(divider());
  rows->addWidget(instructionRow(InstructionIcon::lock, QStringLiteral("E2E шифрование"),
                                 QStringLiteral("При сканировании QR активируется сквозное шифрование")));
  column->addWidget(panel);
  auto* copy = new GlassOutlineButton(QStringLiteral("Скопировать ID"), [this] { _copySlotId(); });
  copy->setObjectName(QStringLiteral("my_qr_copy_id"));
  copy->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
  column->addWidget(copy);
  // Takes up the spare height, so the blocks keep to the top when the window is taller than the
  // content.
  column->addStretch(1);

  auto* scroll = new QScrollArea;
  scroll->setFrameShape(QFrame::NoFrame);
  // The content follows the width of the viewport, so texts wrap to it and only vertical scrolling
  // is needed.
  scroll->setWidgetResizable(true);
  scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
  setTransparentScrollContent(scroll, content);
  root->addWidget(scroll, 1);
  // Comes last because it touches the loading row, the card, the code, the badge and the name,
  // which all have to exist by then.
  _refresh();
}

// The text generated by the source once it has arrived, and until then the plain link made from
// the slot ID.
QString MyQrCodeScreen::shownText() const { return _cardText.value_or(ContactQRData::slotLink(_options.slotId)); }

void MyQrCodeScreen::setDisplayName(std::optional<QString> name) {
  // An empty name is turned into no name, so that the two cases are stored alike.
  if (name && name->isEmpty()) name.reset();
  _options.displayName = std::move(name);
  _refresh();
}

// Runs the generation once, however often the screen is shown. The flag is set before the call,
// because a QCoro coroutine starts at once and runs up to its first suspension inside it. The name
// is copied at that moment, so one meant for the card has to be set before the first show.
void MyQrCodeScreen::start() {
  if (_started) return;
  _started = true;
  (void)_generate(QPointer<MyQrCodeScreen>(this), _source, _options.slotId, _options.displayName);
}

// Takes everything by value, so the source and the strings stay alive in the coroutine frame even
// if the screen is deleted. The task returned to start is dropped there; a QCoro coroutine runs on
// without it.
QCoro::Task<void> MyQrCodeScreen::_generate(QPointer<MyQrCodeScreen> self, std::shared_ptr<OwnContactCardSource> source,
                                            QString slotId, std::optional<QString> name) {
  auto generating = source->generateCardText(std::move(slotId), std::move(name));
  const QString text = co_await generating;
  // A screen closed meanwhile changes nothing.
  if (self) self->_setCard(text);
}

// Ends the loading state, which lets the refresh swap the spinner for the card.
void MyQrCodeScreen::_setCard(const QString& text) {
  _cardText = text;
  _loading = false;
  _refresh();
}

void MyQrCodeScreen::_copySlotId() {
  if (QClipboard* clipboard = QGuiApplication::clipboard()) clipboard->setText(_options.slotId);
  AppNotificationService::success(QStringLiteral("ID скопирован!"));
}

// Derives everything from the current state and can be called again at no harm. The constructor, a
// change of name and the arrival of the card text all end here.
void MyQrCodeScreen::_refresh() {
  _loadingRow->setVisible(_loading);
  _card->setVisible(!_loading);
  // The code gets a valid text during loading too, while the card is still hidden.
  _qr->setText(shownText());
  const QString name = _options.displayName.value_or(QString());
  // Without a name the badge and the label both vanish, and the card closes up around the code and
  // the ID.
  _badge->setVisible(!name.isEmpty());
  _name->setVisible(!name.isEmpty());
  _name->setText(name);
  // The letter is painted from the options, not held by the widget, so nothing else would tell the
  // badge that the name has changed.
  _badge->update();
}

// Generation waits for the first show, so a screen that is built but never shown asks the source
// for nothing unless start is called directly.
void MyQrCodeScreen::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  start();
}

void MyQrCodeScreen::paintEvent(QPaintEvent*) {
  // An embedded screen paints no background, so that of its host shows through.
  if (_options.embedded) return;
  QPainter painter(this);
  painter.fillRect(rect(), glassStyleOf(this).scheme.background);
}

}  // namespace tamrix
