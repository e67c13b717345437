#pragma once

#include "features/calls/controllers/call_screen_port.h"

#include <QPointer>
#include <QWidget>

#include <optional>

namespace tamrix {

class GlassOverlay;

// The window's place for the call's plaintext fallback question: whatever screen is shown, the
// question opens once over the window, and its answer goes back to the call. A question the call
// withdrew (answered elsewhere, timed out, the call ended) closes its dialog unanswered.
class CallFallbackQuestionHost : public QWidget {
  Q_OBJECT
public:
  explicit CallFallbackQuestionHost(CallScreenPort* calls, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {0, 0}; }
  // The dialog of the open question; none while nothing is asked.
  GlassOverlay* dialog() const { return _dialog; }

private:
  void _sync();

  QPointer<CallScreenPort> _calls;
  QPointer<GlassOverlay> _dialog;
  std::optional<CallScreenMedia::FallbackQuestion> _asked;
};

}  // namespace tamrix
