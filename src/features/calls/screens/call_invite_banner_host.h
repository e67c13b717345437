#pragma once

#include <QPointer>
#include <QWidget>

namespace tamrix {

class CallScreenPort;

// The incoming-call banner's place in the window's overlay stack. It follows every change of the
// call and still draws nothing: an invite rings in the call screen and the call window.
class CallInviteBannerHost : public QWidget {
  Q_OBJECT
public:
  explicit CallInviteBannerHost(CallScreenPort* calls, QWidget* parent = nullptr);
  QSize sizeHint() const override { return {0, 0}; }
  int rebuildCount() const { return _rebuilds; }

private:
  QPointer<CallScreenPort> _calls;
  int _rebuilds = 0;
};

}  // namespace tamrix
