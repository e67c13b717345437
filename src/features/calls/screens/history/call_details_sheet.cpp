/*
 * Paints one call's details by hand and places real buttons beneath them. The constructor reserves
 * the painted area as the layout's top margin, so the head and the rows drawn in paintEvent stay
 * clear of the buttons. detailRows supplies the row texts, and _rowRect their places, both to the
 * painting and to the static texts reported for accessibility. open wraps the sheet in an adaptive
 * surface whose builder creates it and then hands it the avatar cache; a change in that cache only
 * leads to a repaint.
 */
#include "features/calls/screens/history/call_details_sheet.h"

#include "design/design_tokens.h"
#include "design/fixed_hues.h"
#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/calls/controllers/call_history_presentation.h"
#include "features/calls/screens/history/call_history_rows_view.h"
#include "utils/avatar_utils.h"
#include "widgets/avatars/avatar_pictures.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/surfaces/adaptive_action_surface.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QHBoxLayout>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace tamrix {

namespace {

constexpr int kHeadHeight = 72 + 10 + 28 + 24;
constexpr int kRowHeight = 46;
// Has to match the number of entries in detailRows, because paintEvent and paintedControl index
// that list by it.
constexpr int kRows = 6;

QFont fontOf(double pixels, QFont::Weight weight) {
  QFont font;
  font.setPixelSize(int(pixels));
  font.setWeight(weight);
  return font;
}

// One test decides both whether the buttons are created and whether sizeHint leaves room for them,
// which keeps the two in step.
bool canCallBack(const calls::CallHistoryEntry& entry) { return CallHistoryPresentation::offersCallBack(entry); }

}  // namespace

CallDetailsSheet::CallDetailsSheet(calls::CallHistoryEntry entry, QString displayName, std::optional<bool> isOnline,
                                   std::function<void()> onCallBack, std::function<void()> onOpenChat, QWidget* parent)
    : QWidget(parent), _entry(std::move(entry)), _displayName(std::move(displayName)), _isOnline(isOnline) {
  setObjectName(QStringLiteral("call_details_sheet"));
  auto* column = new QVBoxLayout(this);
  // 134 + 6 * 46 + 12 = 422: the buttons begin 12 pixels below the last painted row, which ends at
  // 410.
  column->setContentsMargins(0, kHeadHeight + kRows * kRowHeight + 12, 0, 0);
  setMinimumHeight(sizeHint().height());
  // Leaving here skips the chat button as well, even when onOpenChat is set; the sheet then holds
  // texts only.
  if (!canCallBack(_entry)) return;
  auto* actions = new QHBoxLayout;
  actions->setSpacing(12);
  auto* callBack = new GlassGradientButton(_entry.withVideo ? GlassIcon::videocam : GlassIcon::phone,
                                           QStringLiteral("Перезвонить"), std::move(onCallBack), this);
  callBack->setObjectName(QStringLiteral("call_details_call_back"));
  const GlassStyle& style = glassStyleOf(this);
  callBack->setGradientColors({style.tamrixColors.success, style.tamrixColors.success.darker(160)});
  actions->addWidget(callBack, 1);
  if (onOpenChat) {
    auto* chat = new GlassOutlineButton(QStringLiteral("Перейти в чат"), std::move(onOpenChat), this);
    chat->setObjectName(QStringLiteral("call_details_open_chat"));
    actions->addWidget(chat, 1);
  }
  column->addLayout(actions);
  // The painted rows above the buttons take no room in the layout; the sheet keeps it for them.
  setMinimumHeight(sizeHint().height());
}

GlassOverlay* CallDetailsSheet::open(QWidget* window, calls::CallHistoryEntry entry, QString displayName,
                                     std::optional<bool> isOnline, std::function<void()> onCallBack,
                                     std::function<void()> onOpenChat, AvatarPictures* pictures) {
  AdaptiveActionSurfaceOptions options;
  options.title = QStringLiteral("Детали звонка");
  options.icon = GlassIcon::info;
  options.desktopWidth = 440;
  options.maxHeightFactor = 0.86;
  options.contentPadding = QMargins(20, 16, 20, 20);
  // The entry and callbacks are moved into the builder but copied out of it when it runs, so
  // running it again still gives a complete sheet. The avatar cache is held through a QPointer
  // because it may be destroyed before the builder runs; the sheet then gets null and draws
  // initials.
  options.builder = [entry = std::move(entry), displayName = std::move(displayName), isOnline,
                     onCallBack = std::move(onCallBack), onOpenChat = std::move(onOpenChat),
                     avatars = QPointer<AvatarPictures>(pictures)](std::function<void(const QVariant&)> close) -> QWidget* {
    // Each button closes the sheet first, then acts.
    auto closing = [close](std::function<void()> action) -> std::function<void()> {
      // An empty action stays empty instead of being wrapped: the constructor tests onOpenChat to
      // decide on the chat button, and a wrapper would pass that test even with nothing behind it.
      if (!action) return {};
      return [close, action] {
        close({});
        action();
      };
    };
    auto* sheet = new CallDetailsSheet(entry, displayName, isOnline, closing(onCallBack), closing(onOpenChat));
    sheet->setAvatarPictures(avatars);
    return sheet;
  };
  return openAdaptiveActionSurface(window, options);
}

void CallDetailsSheet::setAvatarPictures(AvatarPictures* pictures) {
  // Dropping the old connection first stops a replaced cache from repainting this sheet, and stops
  // a second call with the same cache from connecting twice.
  if (_avatars) _avatars->disconnect(this);
  _avatars = pictures;
  if (_avatars) connect(_avatars, &AvatarPictures::changed, this, qOverload<>(&QWidget::update));
  update();
}

// The order matters to paintEvent, which pairs rows with icons by position and colours row 4 by
// encryption and row 5 by status tone. Adding or moving a row means changing those places and
// kRows too.
std::vector<std::pair<QString, QString>> CallDetailsSheet::detailRows() const {
  return {
      {QStringLiteral("Дата"), CallHistoryPresentation::detailsDate(_entry)},
      {QStringLiteral("Время"), CallHistoryPresentation::detailsTime(_entry)},
      {QStringLiteral("Длительность"), CallHistoryPresentation::detailsDuration(_entry)},
      {QStringLiteral("Тип"), _entry.withVideo ? QStringLiteral("Видеозвонок") : QStringLiteral("Аудиозвонок")},
      {QStringLiteral("Шифрование"),
       _entry.encrypted ? QStringLiteral("E2E зашифрован") : QStringLiteral("Не зашифрован")},
      {QStringLiteral("Статус"), CallHistoryPresentation::detailsStatus(_entry).text},
  };
}

QSize CallDetailsSheet::sizeHint() const {
  // The 12 is the gap from the layout's top margin and 48 the room for the buttons: 410 + 60 = 470
  // with them, 410 without.
  const int buttons = canCallBack(_entry) ? 12 + 48 : 0;
  return {400, kHeadHeight + kRows * kRowHeight + buttons};
}

QRectF CallDetailsSheet::_rowRect(int index) const {
  return QRectF(0, kHeadHeight + index * kRowHeight, width(), kRowHeight);
}

int CallDetailsSheet::paintedControlCount() const { return 2 + kRows; }

// Index 0 is the name, 1 the direction and 2 to 7 the detail rows, so index 7 is the status row at
// y = 134 + 5 * 46 = 364. The index must be below paintedControlCount(), since the row list is
// read without a range check.
PaintedControl CallDetailsSheet::paintedControl(int index) const {
  PaintedControl control;
  control.role = QAccessible::StaticText;
  control.pressable = false;
  if (index == 0) {
    control.name = _displayName;
    control.rect = QRectF(0, 82, width(), 28);
  } else if (index == 1) {
    control.name = _entry.direction == calls::CallDirection::incoming ? QStringLiteral("Входящий звонок")
                                                                      : QStringLiteral("Исходящий звонок");
    control.rect = QRectF(0, 110, width(), 24);
  } else {
    const auto rows = detailRows();
    const auto& row = rows[size_t(index - 2)];
    control.name = row.first + QStringLiteral(": ") + row.second;
    control.rect = _rowRect(index - 2);
  }
  return control;
}

void CallDetailsSheet::paintEvent(QPaintEvent*) {
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const GlassStyle& s = glassStyleOf(this);
  // Centred by half its own size: in a sheet 400 wide the circle spans x 164 to 236.
  const QRectF avatar(width() / 2.0 - 36, 0, 72, 72);
  p.setPen(Qt::NoPen);
  p.setBrush(withAlpha(s.scheme.primary, 0.25));
  p.drawEllipse(avatar);
  const QImage picture = _avatars ? _avatars->picture(_entry.peerAvatarUrl, int(avatar.width())) : QImage();
  if (!picture.isNull()) {
    // The save and restore pair confines the round clip to the picture; without it the presence
    // dot and all the text below would be cut to the circle.
    p.save();
    QPainterPath circle;
    circle.addEllipse(avatar);
    p.setClipPath(circle);
    p.drawImage(avatar, picture);
    p.restore();
  } else {
    p.setPen(s.scheme.onSurface);
    p.setFont(fontOf(24, QFont::DemiBold));
    p.drawText(avatar, Qt::AlignCenter, AvatarUtils::initials(_displayName));
  }
  // The presence dot is green only for a peer known to be online.
  const QRectF dot(avatar.right() - 16, avatar.bottom() - 16, 14, 14);
  // The surface-coloured outline separates the dot from the avatar it overlaps. An unknown
  // presence and a known offline peer both come out grey.
  p.setPen(QPen(s.scheme.surface, 2));
  p.setBrush(_isOnline.value_or(false) ? s.tamrixColors.success : FixedHues::grey());
  p.drawEllipse(dot);

  p.setPen(s.scheme.onSurface);
  p.setFont(fontOf(22, QFont::ExtraBold));
  p.drawText(QRectF(0, 82, width(), 28), Qt::AlignCenter,
             p.fontMetrics().elidedText(_displayName, Qt::ElideRight, width()));
  const bool incoming = _entry.direction == calls::CallDirection::incoming;
  p.setFont(fontOf(14, QFont::Normal));
  const QString direction = incoming ? QStringLiteral("Входящий звонок") : QStringLiteral("Исходящий звонок");
  // Measured after the font is set, because arrow and text are centred as one line. With text 100
  // wide in a sheet of 400, the line runs from 140 to 260 and the text starts at 160, after the 20
  // kept for the arrow.
  const int textWidth = p.fontMetrics().horizontalAdvance(direction);
  const QRectF line((width() - textWidth - 20) / 2.0, 110, textWidth + 20, 24);
  p.setPen(QPen(incoming ? FixedColors::accentViolet() : FixedColors::accentCyan(), 1.6, Qt::SolidLine, Qt::RoundCap));
  const QRectF arrow(line.left(), line.center().y() - 7, 14, 14);
  const QPointF low = arrow.bottomLeft() + QPointF(2, -2), high = arrow.topRight() + QPointF(-2, 2);
  p.drawLine(low, high);
  // The arrow head is two 5 pixel strokes leading back from the tip. For an incoming call the tip
  // is the lower left end and the sign -1, so they run right and up; for an outgoing one they run
  // left and down from the upper right.
  const QPointF tip = incoming ? low : high;
  const double sign = incoming ? -1 : 1;
  p.drawLine(tip, tip + QPointF(-5 * sign, 0));
  p.drawLine(tip, tip + QPointF(0, 5 * sign));
  p.setPen(s.scheme.onSurfaceVariant);
  p.drawText(line.adjusted(20, 0, 0, 0), Qt::AlignLeft | Qt::AlignVCenter, direction);

  const GlassIcon icons[kRows] = {GlassIcon::calendar,  GlassIcon::history,
                                  GlassIcon::lockClock, _entry.withVideo ? GlassIcon::videocam : GlassIcon::phone,
                                  GlassIcon::lock,      GlassIcon::info};
  const CallStatusLook status = CallHistoryPresentation::detailsStatus(_entry);
  const auto rows = detailRows();
  for (int i = 0; i < kRows; ++i) {
    const QRectF row = _rowRect(i);
    // A 36 pixel tile in a 46 pixel row leaves 5 above and below, and the inset of 9 leaves an 18
    // pixel icon.
    const QRectF tile(row.left(), row.center().y() - 18, 36, 36);
    QPainterPath path;
    path.addRoundedRect(tile, 10, 10);
    p.fillPath(path, withAlpha(FixedColors::accentCyan(), 0.10));
    paintGlassIcon(p, icons[i], tile.adjusted(9, 9, -9, -9), FixedColors::accentCyan());
    p.setFont(fontOf(13, QFont::Normal));
    p.setPen(s.scheme.onSurfaceVariant);
    p.drawText(QRectF(tile.right() + 12, row.top(), 120, row.height()), Qt::AlignLeft | Qt::AlignVCenter,
               rows[size_t(i)].first);
    QColor valueColor = s.scheme.onSurface;
    if (i == 4) valueColor = _entry.encrypted ? s.tamrixColors.success : FixedHues::grey();
    if (i == 5) valueColor = CallHistoryRowsView::toneColor(s, status.tone);
    p.setFont(fontOf(13, QFont::DemiBold));
    p.setPen(valueColor);
    // The value takes what is left after the tile (36), a gap of 12 and the label's 120: it starts
    // at 168 and is 232 wide in a sheet of 400. Long values wrap inside it.
    const QRectF value(tile.right() + 132, row.top(), row.right() - tile.right() - 132, row.height());
    p.drawText(value, Qt::AlignRight | Qt::AlignVCenter | Qt::TextWordWrap, rows[size_t(i)].second);
  }
}

}  // namespace tamrix
