/*
 * Draws the call side as a title, a status line and one button, all filled from a call state that
 * is pushed in. The texts stay empty until the first state arrives. Two static helpers choose the
 * caption and the status line from the state alone, and the button runs the callback given at
 * construction.
 */
#include "features/calls/screens/call_view_placeholder.h"

#include "calls/models/call_duration_text.h"
#include "widgets/glass/app_button.h"
#include "widgets/glass/glass_text.h"

#include <QVBoxLayout>

namespace tamrix {

CallViewPlaceholder::CallViewPlaceholder(std::function<void()> onHangup, QWidget* parent) : QWidget(parent) {
  setObjectName(QStringLiteral("call_view"));
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(24, 48, 24, 48);
  column->setSpacing(12);
  column->addStretch(1);
  _title = new GlassText(
      QString(), 26, QFont::DemiBold, [](const GlassStyle& s) { return s.scheme.onSurface; }, this);
  _title->setObjectName(QStringLiteral("call_view_title"));
  _title->setAlignment(Qt::AlignHCenter);
  _title->setSingleLine(true);
  column->addWidget(_title);
  _status = new GlassText(
      QString(), 16, QFont::Normal, [](const GlassStyle& s) { return s.scheme.onSurfaceVariant; }, this);
  _status->setObjectName(QStringLiteral("call_view_status"));
  _status->setAlignment(Qt::AlignHCenter);
  _status->setSingleLine(true);
  column->addWidget(_status);
  // The spare height is shared one to two: of 300 free pixels, about 100 go above the title and
  // 200 between the status and the button.
  column->addStretch(2);
  _hangup = new AppButton(QStringLiteral("Завершить"), std::move(onHangup), AppButtonType::danger, AppButtonSize::large,
                          this);
  _hangup->setObjectName(QStringLiteral("call_view_hangup"));
  _hangup->setIcon(GlassIcon::phone);
  column->addWidget(_hangup, 0, Qt::AlignHCenter);
}

QString CallViewPlaceholder::hangupCaption(const CallScreenCallState& call) {
  // An invite counts only while it rings in. Once the phase moves on, the same invite falls
  // through to the cases below.
  if (call.hasIncomingInvite && call.phase == CallPhase::ringingIn) return QStringLiteral("Отклонить");
  if (call.outgoingPending) return QStringLiteral("Отмена");
  return QStringLiteral("Завершить");
}

QString CallViewPlaceholder::statusLine(const CallScreenCallState& call) {
  if (call.phase == CallPhase::connected) return callDurationText(call.duration);
  return call.statusText;
}

void CallViewPlaceholder::setCall(const CallScreenCallState& call, bool hangingUp) {
  // The busy flag is compared as well, so an unchanged call still redraws when a hang-up starts.
  if (_shown && *_shown == call && _busy == hangingUp) return;
  _shown = call;
  _busy = hangingUp;
  // Trimming serves only the test: a title of spaces is replaced, any other is shown as it came.
  _title->setText(call.title.trimmed().isEmpty() ? QStringLiteral("Звонок") : call.title);
  _status->setText(statusLine(call));
  _hangup->setText(hangupCaption(call));
  _hangup->setLoading(hangingUp);
  // The captions differ in width, so the layout is told to ask for the button's size again.
  _hangup->updateGeometry();
}

QString CallViewPlaceholder::titleText() const { return _title->text(); }

QString CallViewPlaceholder::statusText() const { return _status->text(); }

}  // namespace tamrix
