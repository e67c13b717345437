/*
 * Shows a card over a dimmed window with three attachment options and a cancel button, and reports
 * the option picked. open() builds the widgets and returns the overlay without waiting; ask()
 * calls it and awaits the overlay's result. A choice travels through the overlay as a plain
 * integer, which ask() checks and turns back into a Choice. The card and the options read their
 * colours from the glass style while painting, so a repaint picks up a changed style.
 */
#include "features/composer/widgets/attachment_menu_dialog.h"

#include "design/fixed_hues.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "strings/tr.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QAbstractButton>
#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QPointer>
#include <QVBoxLayout>

#include <algorithm>
#include <functional>

namespace tamrix {
namespace {

// Width of the content; the placement in open() adds 48 for the card's side margins of 24 each.
constexpr int kWidth = 440;

class MenuCard : public QWidget {
public:
  // Qt then leaves the background unfilled, so the corners outside the rounded shape show what
  // lies behind the card.
  MenuCard() { setAttribute(Qt::WA_NoSystemBackground); }

protected:
  void paintEvent(QPaintEvent*) override {
    const GlassStyle& style = glassStyleOf(this);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.setPen(QPen(withAlpha(style.accent, 0.25), 1));
    painter.setBrush(style.scheme.surface);
    // The half-pixel inset centres the 1 px border on whole pixels, which keeps it sharp and
    // inside the widget.
    painter.drawRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), style.dialogRadius, style.dialogRadius);
  }
};

// A 60 px circle tinted with its accent, a 28 px icon and the 12 px label 8 px below.
class MenuOption : public QAbstractButton {
public:
  enum class Icon { media, camera, location };
  // `accent` is a function rather than a colour, so it is looked up in the current style at each
  // paint. The label is stored as the button's text, which paintEvent() draws.
  MenuOption(Icon icon, std::function<QColor(const GlassStyle&)> accent, const QString& label)
      : _icon(icon), _accent(std::move(accent)) {
    setText(label);
    setAccessibleName(label);
    setCursor(Qt::PointingHandCursor);
    setFixedSize(84, 92);
  }

protected:
  void paintEvent(QPaintEvent*) override {
    const GlassStyle& style = glassStyleOf(this);
    const QColor accent = _accent(style);
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    // In the fixed width of 84 this puts the circle at x 12 and y 2 to 62; the label box then runs
    // from 70 to 88, inside the height of 92.
    const QRectF circle((width() - 60) / 2.0, 2, 60, 60);
    painter.setPen(Qt::NoPen);
    painter.setBrush(withAlpha(accent, isDown() ? 0.28 : 0.16));
    painter.drawEllipse(circle);
    const QRectF icon(circle.center().x() - 14, circle.center().y() - 14, 28, 28);
    painter.setPen(QPen(accent, 2.2, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    painter.setBrush(Qt::NoBrush);
    switch (_icon) {
      case Icon::media: {
        painter.drawRoundedRect(icon.adjusted(1, 3, -1, -3), 4, 4);
        painter.drawPolyline(QPolygonF{icon.bottomLeft() + QPointF(3, -6), icon.center() + QPointF(-3, 2),
                                       icon.center() + QPointF(3, 6), icon.bottomRight() + QPointF(-3, -8)});
        painter.drawEllipse(icon.center() + QPointF(5, -4), 2.5, 2.5);
        break;
      }
      case Icon::camera: {
        painter.drawRoundedRect(icon.adjusted(1, 6, -1, -3), 4, 4);
        painter.drawEllipse(icon.center() + QPointF(0, 1.5), 6, 6);
        painter.drawLine(icon.topLeft() + QPointF(9, 6), icon.topLeft() + QPointF(11, 2));
        painter.drawLine(icon.topLeft() + QPointF(11, 2), icon.topLeft() + QPointF(17, 2));
        painter.drawLine(icon.topLeft() + QPointF(17, 2), icon.topLeft() + QPointF(19, 6));
        break;
      }
      case Icon::location: {
        QPainterPath pin;
        const QPointF tip = icon.center() + QPointF(0, 12);
        pin.moveTo(tip);
        // Two mirrored curves: from the tip up the left side to the top, then down the right side
        // back to the tip.
        pin.cubicTo(icon.center() + QPointF(-14, -2), icon.center() + QPointF(-8, -16),
                    icon.center() + QPointF(0, -13));
        pin.cubicTo(icon.center() + QPointF(8, -16), icon.center() + QPointF(14, -2), tip);
        painter.drawPath(pin);
        painter.drawEllipse(icon.center() + QPointF(0, -4), 3.5, 3.5);
        break;
      }
    }
    QFont font = painter.font();
    font.setPixelSize(12);
    painter.setFont(font);
    // Replaces the accent pen left from the icon, since drawText() takes its colour from the pen.
    painter.setPen(style.scheme.onSurface);
    painter.drawText(QRectF(0, circle.bottom() + 8, width(), 18), Qt::AlignHCenter | Qt::AlignTop, text());
  }

private:
  Icon _icon;
  std::function<QColor(const GlassStyle&)> _accent;
};

}  // namespace

GlassOverlay* AttachmentMenuDialog::open(QWidget* window) {
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, 0.54f));
  // Becomes null when the overlay is destroyed, so a late click on an option or on cancel does
  // nothing.
  QPointer<GlassOverlay> guard(overlay);
  auto* card = new MenuCard;
  card->setObjectName(QStringLiteral("attachment_menu"));
  auto* column = new QVBoxLayout(card);
  column->setContentsMargins(24, 22, 24, 16);
  column->setSpacing(16);
  auto* title = new GlassText(tamrix::tr(QStringLiteral("attach_title")), 18, 700,
                              [](const GlassStyle& s) { return s.scheme.onSurface; });
  column->addWidget(title);
  auto* row = new QHBoxLayout;
  row->setSpacing(16);
  struct Entry {
    MenuOption::Icon icon;
    std::function<QColor(const GlassStyle&)> accent;
    QString label;
    Choice choice;
    const char* name;
  };
  const std::vector<Entry> entries{
      {MenuOption::Icon::media, [](const GlassStyle& s) { return s.accentViolet; }, QStringLiteral("Медиа"),
       Choice::media, "attachment_menu_media"},
      {MenuOption::Icon::camera, [](const GlassStyle& s) { return s.scheme.primary; },
       tamrix::tr(QStringLiteral("attach_camera")), Choice::camera, "attachment_menu_camera"},
      {MenuOption::Icon::location, [](const GlassStyle&) { return FixedHues::green(); },
       tamrix::tr(QStringLiteral("attach_location")), Choice::location, "attachment_menu_location"},
  };
  // Equal stretches before, between and after the options spread them evenly over the row.
  row->addStretch(1);
  for (const Entry& entry : entries) {
    auto* option = new MenuOption(entry.icon, entry.accent, entry.label);
    option->setObjectName(QString::fromLatin1(entry.name));
    // Copied out because `entry` belongs to a local vector that is gone by the time a click
    // arrives.
    const int choice = static_cast<int>(entry.choice);
    QObject::connect(option, &QAbstractButton::clicked, option, [guard, choice] {
      if (guard) guard->close(choice);
    });
    row->addWidget(option);
    row->addStretch(1);
  }
  column->addLayout(row);
  auto* actions = new QHBoxLayout;
  actions->addStretch(1);
  auto* cancel = new AppButton(
      tamrix::tr(QStringLiteral("cancel")),
      [guard] {
        if (guard) guard->close();
      },
      AppButtonType::tertiary);
  cancel->setObjectName(QStringLiteral("attachment_menu_cancel"));
  actions->addWidget(cancel);
  column->addLayout(actions);
  overlay->setCard(card, [](const QSize& w, QWidget* c) {
    // At most 488 wide, and 48 less than a narrow window: a window of 800 gives 488 at x 156, one
    // of 400 gives 352 at x 24. The height follows the content and is not limited by the window.
    const int width = std::min(kWidth + 48, std::max(0, w.width() - 48));
    const int height = c->sizeHint().height();
    return QRect((w.width() - width) / 2, (w.height() - height) / 2, width, height);
  });
  overlay->open();
  return overlay;
}

QCoro::Task<std::optional<AttachmentMenuDialog::Choice>> AttachmentMenuDialog::ask(QWidget* window) {
  QPointer<GlassOverlay> overlay = open(window);
  const auto result = co_await GlassOverlay::result(overlay);
  if (!result || !result->isValid()) co_return std::nullopt;
  const int value = result->toInt();
  // toInt() gives 0 for a value that can't be converted, so that ends as none too instead of a
  // Choice out of range. A further option with a higher value needs this range widened.
  if (value < 1 || value > 3) co_return std::nullopt;
  co_return static_cast<Choice>(value);
}

}  // namespace tamrix
