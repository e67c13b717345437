/*
 * Both default steps finish at once without suspending, and neither can refuse.
 */
#include "calls/audio/call_audio_session.h"

namespace tamrix {

QCoro::Task<void> CallAudioSession::configure() { co_return; }

QCoro::Task<bool> CallAudioSession::setActive() { co_return true; }

}  // namespace tamrix
