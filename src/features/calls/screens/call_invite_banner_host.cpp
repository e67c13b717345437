/*
 * Keeps a zero-sized widget that lets mouse events through and counts the call port's change
 * signals, without reading the call's state.
 */
#include "features/calls/screens/call_invite_banner_host.h"

#include "features/calls/controllers/call_screen_port.h"

namespace tamrix {

CallInviteBannerHost::CallInviteBannerHost(CallScreenPort* calls, QWidget* parent) : QWidget(parent), _calls(calls) {
  setObjectName(QStringLiteral("call_invite_banner_host"));
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setFixedSize(0, 0);
  if (_calls) connect(_calls.data(), &CallScreenPort::changed, this, [this] { ++_rebuilds; });
}

}  // namespace tamrix
