/*
 * Shows either a busy bar or a settings page, following the controller's state. The constructor
 * builds just the bar, and _rebuild creates the page frame on the first pass that finds loading
 * finished, then replaces the frame's body on each later pass. The controller's changed signal
 * drives every later pass, so a button here just calls the controller and the new state comes back
 * through that signal.
 */
#include "screens/settings/oem_setup_screen.h"

#include "design/fixed_hues.h"
#include "features/settings/oem_setup_controller.h"
#include "features/settings/widgets/settings_page_frame.h"
#include "widgets/app_bar/glass_app_bar.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_card.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QVBoxLayout>

namespace tamrix {

OemSetupScreen::OemSetupScreen(OemSetupController& controller, QWidget* parent)
    : QWidget(parent), _controller(controller) {
  setObjectName(QStringLiteral("OemSetupScreen"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _loading = new QProgressBar(this);
  _loading->setObjectName(QStringLiteral("oemLoading"));
  // An equal minimum and maximum put QProgressBar into its busy mode, with no percentage.
  _loading->setRange(0, 0);
  _loading->setTextVisible(false);
  _loading->setFixedWidth(120);
  layout->addWidget(_loading, 0, Qt::AlignCenter);
  connect(&_controller, &OemSetupController::changed, this, &OemSetupScreen::_rebuild);
  // The signal reports later changes only, so this call draws the state the controller is already
  // in.
  _rebuild();
}

void OemSetupScreen::_rebuild() {
  // While loading only the progress indicator shows; the page (its title names the maker) follows.
  _loading->setVisible(_controller.loading());
  // During a reload the earlier body stays on screen under the bar until loading ends.
  if (_controller.loading()) return;
  // The frame is built once, with the title known by then; its trailing stretch keeps the body at
  // the top.
  if (!_frame) {
    _frame = new SettingsPageFrame({false, _controller.title(), {}, [this] { _controller.finishBack(); }}, this);
    layout()->addWidget(_frame);
    _frame->column()->addStretch();
  }
  if (_body) {
    // A rebuild can start from a click on a button inside this very body, so deletion waits for
    // the event loop; hiding it first keeps the old and new bodies from showing together.
    _body->hide();
    _body->deleteLater();
  }
  _body = new QWidget(_frame->content());
  auto* body = new QVBoxLayout(_body);
  body->setContentsMargins(0, 0, 0, 0);
  body->setSpacing(12);
  QVBoxLayout* column = nullptr;
  auto* status = SettingsPageFrame::card(_body, &column);
  status->setObjectName(QStringLiteral("oemStatus"));
  const QColor tone = _controller.completed() ? FixedHues::green() : FixedHues::orange();
  status->setFillColors(std::make_pair(withAlpha(tone, 0.22), withAlpha(tone, 0.10)));
  status->setBorder(GlassBorder{withAlpha(tone, 0.5), 1});
  auto* statusText = SettingsPageFrame::text(
      (_controller.completed() ? QStringLiteral("✔ ") : QStringLiteral("🔋 ")) + _controller.statusText(), 14, status);
  statusText->setObjectName(QStringLiteral("oemStatusText"));
  column->addWidget(statusText);
  body->addWidget(status);
  int number = 1;
  for (const QString& step : _controller.instructions()) {
    auto* card = SettingsPageFrame::card(_body, &column);
    auto* line = new QHBoxLayout;
    auto* badge = SettingsPageFrame::text(QString::number(number++), 12, card, true);
    badge->setWordWrap(false);
    badge->setAlignment(Qt::AlignCenter);
    badge->setFixedSize(24, 24);
    // Radius 12 is half of the 24 px side, which makes the badge a circle; appending keeps the
    // style the text already has.
    badge->setStyleSheet(badge->styleSheet() + QStringLiteral("border-radius: 12px; border: 1px solid #00D9FF;"));
    line->addWidget(badge, 0, Qt::AlignTop);
    line->addWidget(SettingsPageFrame::text(step, 13, card), 1);
    column->addLayout(line);
    body->addWidget(card);
  }
  auto* again = new AppButton(
      QStringLiteral("Проверить статус снова"), [this] { _controller.load(); }, AppButtonType::secondary);
  again->setObjectName(QStringLiteral("oemReload"));
  again->setIcon(GlassIcon::refresh);
  SettingsPageFrame::keyboard(again);
  body->addWidget(again);
  auto* finish = new AppButton(_controller.finishLabel(), [this] { _controller.finish(); });
  finish->setObjectName(QStringLiteral("oemFinish"));
  finish->setIcon(GlassIcon::check);
  finish->setFullWidth(true);
  SettingsPageFrame::keyboard(finish);
  body->addWidget(finish);
  // Index 0 puts the new body ahead of the stretch.
  _frame->column()->insertWidget(0, _body);
}

}  // namespace tamrix
