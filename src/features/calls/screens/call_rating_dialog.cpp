/*
 * Asks for a rating after a call and hands the answer to the rating controller's send. Star
 * presses and comment edits go straight into the controller, and its change signal redraws the
 * stars and the send button, so the widgets hold no rating of their own. The buttons only emit
 * signals; the static open function builds the frame around the content and turns those signals
 * into closing and sending.
 */
#include "features/calls/screens/call_rating_dialog.h"

#include "design/fixed_hues.h"
#include "design/glass_style.h"
#include "widgets/glass/call_control_button.h"
#include "widgets/glass/glass_gradient_button.h"
#include "widgets/glass/glass_outline_button.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QHBoxLayout>
#include <QPointer>
#include <QVBoxLayout>

namespace tamrix {

CallRatingDialog::CallRatingDialog(CallRatingController* controller, QWidget* parent)
    : QWidget(parent), _controller(controller) {
  // The controller becomes a child of the content and lives exactly as long as it unless deleted
  // earlier, so it must be a valid object that no one else owns.
  controller->setParent(this);
  setObjectName(QStringLiteral("call_rating_dialog"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(14);
  auto* duration = new GlassText(
      controller->durationLine(), 13, QFont::Normal,
      [](const GlassStyle& style) { return style.tokens.foregroundSecondary; }, this);
  column->addWidget(duration, 0, Qt::AlignHCenter);
  auto* row = new QHBoxLayout;
  row->setSpacing(6);
  row->addStretch(1);
  CallControlButton::Sizes sizes;
  sizes.size = 40;
  sizes.iconSize = 32;
  sizes.labelFontSize = 0;
  // The loop counts ratings, not indexes: the star at index 0 reports 1 and the one at index 4
  // reports 5. The number is captured by value so that each handler keeps its own.
  for (int i = 1; i <= 5; ++i) {
    auto* star = new CallControlButton(CallControlButton::Look::glass, CallIcon::starOutline,
                                       QStringLiteral("Оценка %1 из 5").arg(i), this);
    star->setSizes(sizes);
    connect(star, &QAbstractButton::clicked, this, [this, i] { _controller->setRating(i); });
    row->addWidget(star);
    _stars.push_back(star);
  }
  row->addStretch(1);
  column->addLayout(row);
  GlassTextField::Options options;
  options.hint = QStringLiteral("Комментарий (необязательно)");
  options.maxLines = 3;
  _comment = new GlassTextField(options, this);
  connect(_comment, &GlassTextField::textChanged, this, [this](const QString& text) { _controller->setComment(text); });
  column->addWidget(_comment);
  _skip = new GlassOutlineButton(QStringLiteral("Пропустить"), [this] { Q_EMIT skipRequested(); });
  _send = new GlassGradientButton(GlassIcon::check, QStringLiteral("Отправить"), [this] {
    if (_controller->canSend()) Q_EMIT sendRequested();
  });
  connect(controller, &CallRatingController::changed, this, &CallRatingDialog::_sync);
  // Runs last because it reads the stars and the send button, which must exist by then.
  _sync();
}

std::vector<QWidget*> CallRatingDialog::takeActions() { return {_skip, _send}; }

// With a rating of 3, indexes 0 to 2 give 1 to 3 and are filled, while indexes 3 and 4 stay
// outlined. The caption is passed back unchanged because setting the state takes it too.
void CallRatingDialog::_sync() {
  for (size_t i = 0; i < _stars.size(); ++i) {
    const bool filled = int(i) + 1 <= _controller->rating();
    _stars[i]->setState(filled ? CallIcon::star : CallIcon::starOutline, _stars[i]->caption(), true, false);
    _stars[i]->setGlyphColor(filled ? FixedHues::amber() : FixedHues::grey());
  }
  _send->setEnabled(_controller->canSend());
}

GlassOverlay* CallRatingDialog::open(QWidget* window, CallScreenPort* calls, const QString& callId,
                                     std::chrono::seconds duration) {
  // Leaves before anything is allocated, so no parentless controller or content is left behind.
  if (!window) return nullptr;
  auto* controller = new CallRatingController(calls, callId, duration);
  auto* content = new CallRatingDialog(controller);
  auto* dialog = new GlassDialog(GlassIcon::info, std::nullopt, QStringLiteral("Как прошёл звонок?"), content,
                                 content->takeActions());
  GlassOverlay* overlay = GlassDialog::open(window, dialog);
  QPointer<GlassOverlay> guard(overlay);
  connect(content, &CallRatingDialog::skipRequested, overlay, [guard] {
    if (guard) guard->close();
  });
  // The raw controller pointer holds here because the controller is a child of the content, and
  // the content is what emits the signal. Everything the send needs is copied into locals before
  // the close; reading the controller after it would depend on when the dialog is destroyed. A
  // comment of spaces alone is sent as an empty string.
  connect(content, &CallRatingDialog::sendRequested, overlay, [guard, controller] {
    // The values leave with the dialog; the send runs on its own after it closed.
    const QPointer<CallScreenPort> port = controller->calls();
    const QString id = controller->callId();
    const QString comment = controller->comment().trimmed();
    const std::chrono::seconds length = controller->duration();
    const int rating = controller->rating();
    if (guard) guard->close();
    CallRatingController::send(port, id, comment, length, rating);
  });
  return overlay;
}

}  // namespace tamrix
