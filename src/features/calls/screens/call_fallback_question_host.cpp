/*
 * Keeps one consent dialog in step with the call's pending question. `_sync` runs on each change
 * of the port, opening a dialog for a new question and closing it when the question is gone. The
 * user's answer goes back to the port.
 */
#include "features/calls/screens/call_fallback_question_host.h"

#include "features/calls/screens/call_fallback_consent_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"

namespace tamrix {

CallFallbackQuestionHost::CallFallbackQuestionHost(CallScreenPort* calls, QWidget* parent)
    : QWidget(parent), _calls(calls) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  resize(0, 0);
  if (_calls) connect(_calls, &CallScreenPort::changed, this, &CallFallbackQuestionHost::_sync);
  _sync();
}

void CallFallbackQuestionHost::_sync() {
  const auto question = _calls ? _calls->media().fallbackQuestion : std::nullopt;
  if (!question) {
    _asked.reset();
    if (_dialog) {
      // Closed without an answer: the call no longer waits for one.
      QPointer<GlassOverlay> dialog = _dialog;
      // Cleared before closing, so the closed handler sees a mismatch and sends no answer.
      _dialog = nullptr;
      dialog->close();
    }
    return;
  }
  // `_asked` outlives the dialog, so an answered question that the port still reports isn't asked
  // twice.
  if (_dialog || (_asked && *_asked == *question)) return;
  _asked = question;
  _dialog = CallFallbackConsentDialog::open(window(), question->participantId, question->reason);
  if (!_dialog) return;
  QPointer<CallFallbackQuestionHost> self(this);
  QPointer<GlassOverlay> dialog = _dialog;
  connect(_dialog, &GlassOverlay::closed, this, [self, dialog](const QVariant& result) {
    // A dialog the host closed itself carries no answer.
    if (!self || self->_dialog != dialog) return;
    self->_dialog = nullptr;
    if (self->_calls) self->_calls->answerFallbackQuestion(CallFallbackConsentDialog::goesOnUnencrypted(result));
  });
}

}  // namespace tamrix
