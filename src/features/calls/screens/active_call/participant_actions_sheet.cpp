/*
 * Builds the sheet from a controller that supplies the rows, the presence and the busy flag,
 * without keeping its own copy of that state. The header with avatar, name and presence is painted
 * straight onto the widget, while the rows and the close button are real child widgets laid out
 * below it. The controller's `changed` signal leads to `_rebuild`, which replaces the rows and
 * repaints the header; a click on a row goes back to the controller as an action. `show` puts a
 * sheet into an adaptive surface and waits for it.
 */
#include "features/calls/screens/active_call/participant_actions_sheet.h"

#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/calls/screens/active_call/call_participant_badge.h"
#include "features/calls/screens/active_call/participant_video_tile.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/surfaces/adaptive_action_surface.h"

#include <QFontMetricsF>
#include <QPainter>
#include <QVBoxLayout>

namespace tamrix {

namespace {

constexpr int kHeader = 64;

}  // namespace

ParticipantActionsSheet::ParticipantActionsSheet(ParticipantActionsController* controller, QWidget* parent)
    : QWidget(parent), _controller(controller) {
  // The sheet owns the controller from here on, so `show` can create one without a parent, and the
  // row lambdas can use `_controller` as long as their buttons live.
  controller->setParent(this);
  setObjectName(QStringLiteral("participant_actions_sheet"));
  auto* column = new QVBoxLayout(this);
  // Keeps 64 + 18 = 82 pixels free at the top for the painted header, which the layout knows
  // nothing about.
  column->setContentsMargins(0, kHeader + 18, 0, 0);
  column->setSpacing(16);
  _rowsHost = new QWidget(this);
  auto* rows = new QVBoxLayout(_rowsHost);
  rows->setContentsMargins(0, 0, 0, 0);
  rows->setSpacing(10);
  column->addWidget(_rowsHost);
  _close = new GlassOutlineButton(
      QStringLiteral("Закрыть"), [this] { Q_EMIT closeRequested(); }, this);
  column->addWidget(_close);
  connect(controller, &ParticipantActionsController::changed, this, &ParticipantActionsSheet::_rebuild);
  connect(controller, &ParticipantActionsController::closeRequested, this, &ParticipantActionsSheet::closeRequested);
  _rebuild();
}

void ParticipantActionsSheet::_rebuild() {
  // A row's click triggers an action that may change the controller and so lead back here.
  // `deleteLater` keeps the clicked button alive until its own handler has returned.
  for (QAbstractButton* row : _rows) row->deleteLater();
  _rows.clear();
  const bool busy = _controller->busy();
  for (const auto& row : _controller->rows()) {
    const ParticipantActionsController::Action action = row.action;
    auto* button = new GlassOutlineButton(
        row.title, [this, action] { _controller->trigger(action); }, _rowsHost);
    button->setToolTip(row.subtitle);
    button->setAccessibleDescription(row.subtitle);
    button->setEnabled(!busy);
    _rowsHost->layout()->addWidget(button);
    _rows.push_back(button);
  }
  _close->setEnabled(!busy);
  update();
}

void ParticipantActionsSheet::paintEvent(QPaintEvent*) {
  const GlassStyle& s = glassStyleOf(this);
  QPainter p(this);
  p.setRenderHint(QPainter::Antialiasing);
  const QColor ring = CallParticipantBadge::presenceColor(_controller->presence());
  const QRectF avatar(0, 0, kHeader, kHeader);
  QLinearGradient fill(avatar.topLeft(), avatar.bottomRight());
  fill.setColorAt(0, s.accent);
  fill.setColorAt(1, s.accentViolet);
  p.setPen(QPen(ring, 2));
  p.setBrush(fill);
  p.drawEllipse(avatar.adjusted(1, 1, -1, -1));
  QFont font = this->font();
  font.setPixelSize(26);
  font.setWeight(QFont::Bold);
  p.setFont(font);
  p.setPen(Qt::white);
  p.drawText(avatar, Qt::AlignCenter, ParticipantVideoTile::avatarLetter(_controller->displayName()));
  font.setPixelSize(17);
  font.setWeight(QFont::DemiBold);
  p.setFont(font);
  p.setPen(s.tokens.foreground);
  const QRectF name(kHeader + 14, 8, width() - kHeader - 14, 24);
  p.drawText(name, Qt::AlignLeft | Qt::AlignVCenter,
             QFontMetricsF(font).elidedText(_controller->displayName(), Qt::ElideRight, name.width()));
  p.setPen(Qt::NoPen);
  p.setBrush(ring);
  // The dot spans y 42 to 50 and the text box beside it 34 to 58, so both are centred on 46; move
  // them together.
  p.drawEllipse(QRectF(kHeader + 14, 42, 8, 8));
  font.setPixelSize(13);
  font.setWeight(QFont::Normal);
  p.setFont(font);
  p.setPen(s.tokens.foregroundSecondary);
  p.drawText(QRectF(kHeader + 28, 34, width(), 24), Qt::AlignLeft | Qt::AlignVCenter,
             ParticipantActionsController::presenceText(_controller->presence()));
}

QCoro::Task<void> ParticipantActionsSheet::show(QWidget* window, QPointer<QWidget> anchor, CallScreenPort* calls,
                                                int64_t userId, QString displayName, CallScreenPresence presence) {
  if (!window) co_return;
  AdaptiveActionSurfaceOptions options;
  options.desktopWidth = 380;
  options.icon = GlassIcon::person;
  options.maxHeightFactor = 0.65;
  options.title = displayName;
  options.anchor = anchor;
  options.desktopMode =
      anchor ? AdaptiveActionSurfaceDesktopMode::popover : AdaptiveActionSurfaceDesktopMode::trailingPanel;
  options.contentPadding = QMargins(20, 16, 20, 20);
  // The surface calls the builder with only what it captured, so the port is held weakly and reads
  // as null once the call object is destroyed.
  QPointer<CallScreenPort> port(calls);
  options.builder = [port, userId, displayName, presence](std::function<void(const QVariant&)> close) -> QWidget* {
    auto* sheet = new ParticipantActionsSheet(new ParticipantActionsController(port, userId, displayName, presence));
    QObject::connect(sheet, &ParticipantActionsSheet::closeRequested, sheet, [close] { close(QVariant()); });
    return sheet;
  };
  auto showing = showAdaptiveActionSurface(window, std::move(options));
  co_await showing;
}

}  // namespace tamrix
