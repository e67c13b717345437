#pragma once

#include "features/calls/controllers/call_screen_port.h"

#include <QWidget>

#include <functional>

namespace tamrix {

class AppButton;
class GlassText;

// The call side of the call screen until the active-call view takes its place: who is called,
// the call's status or its running time, and the one button that ends it ("Отмена" while it
// rings out, "Отклонить" for a ringing invite, "Завершить" otherwise).
class CallViewPlaceholder : public QWidget {
  Q_OBJECT
public:
  explicit CallViewPlaceholder(std::function<void()> onHangup, QWidget* parent = nullptr);

  void setCall(const CallScreenCallState& call, bool hangingUp);
  AppButton* hangupButton() const { return _hangup; }
  QString titleText() const;
  QString statusText() const;
  // The button's caption for a call in this state.
  static QString hangupCaption(const CallScreenCallState& call);
  // The status line: the running time once connected, else the status text.
  static QString statusLine(const CallScreenCallState& call);

private:
  GlassText* _title;
  GlassText* _status;
  AppButton* _hangup;
  std::optional<CallScreenCallState> _shown;
  bool _busy = false;
};

}  // namespace tamrix
