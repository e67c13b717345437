#pragma once

#include "features/calls/controllers/call_screen_port.h"
#include "navigation/navigation_context.h"

#include <QPointer>

#include <functional>

namespace tamrix {

class CallService;

// The call screen's port over the window's call service. It keeps the call screen's visibility
// generation: each screen that shows itself takes a new one, and only the newest may hide it.
class CallServiceScreenPort final : public CallScreenPort {
  Q_OBJECT
public:
  // `navigation`: the window's router and size, for the way back from a minimised call.
  CallServiceScreenPort(CallService& calls, std::function<NavigationContext()> navigation, QObject* parent = nullptr);

  CallScreenCallState callState() const override;
  void startCallFromChat(int64_t chatId, const QString& title, const Json& members, bool withVideo,
                         const QString& chatType) override;
  QCoro::Task<void> hangup() override;
  int setCallScreenVisible(bool visible) override;
  bool clearCallScreenVisibleIfGeneration(int generation) override;
  bool isCallScreenVisible() const override { return _visible; }
  QString minimizeToApp() override;

private:
  QPointer<CallService> _calls;
  std::function<NavigationContext()> _navigation;
  int _generation = 0;
  bool _visible = false;
};

}  // namespace tamrix
