#pragma once

#include "models/connection_status_spec.h"
#include "widgets/glass/controls/painted_control_host.h"

#include <QWidget>

#include <optional>

namespace tamrix {

class ConnectionStatusLineController;

// The small italic line under header titles that says the client is connecting, offline, can't
// reach the server or needs a new sign-in. Silent while online; a tap hides it for the current
// status. Takes no room while there is nothing to say. It shows the status it is given and says
// when it was tapped; a binding connects it to a status controller. Assistive tools read it as
// text named by the status, with the dismiss hint, and Press hides it as a tap does.
class HeaderConnectionLine : public QWidget, public PaintedControlHost {
  Q_OBJECT
public:
  explicit HeaderConnectionLine(bool alignStart = false, ConnectionStatusLineController* controller = nullptr,
                                QWidget* parent = nullptr);

  // The controller that lines without one of their own follow; set once by the application.
  static void setDefaultController(ConnectionStatusLineController* controller);
  static ConnectionStatusLineController* defaultController();

  // The status to show; none while online.
  void setStatus(const std::optional<ConnectionStatusSpec>& status);
  const std::optional<ConnectionStatusSpec>& status() const { return _status; }

  QString shownText() const;
  QSize sizeHint() const override;

  int paintedControlCount() const override { return 0; }
  PaintedControl paintedControl(int) const override { return {}; }
  QAccessible::Role paintedHostRole() const override { return QAccessible::StaticText; }
  bool isPressableHost() const override { return _status.has_value(); }
  void pressHost() override {
    if (_status) Q_EMIT dismissRequested();
  }

Q_SIGNALS:
  // A tap on the shown status: hide it for now.
  void dismissRequested();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  void _refresh();

  bool _alignStart;
  std::optional<ConnectionStatusSpec> _status;
};

}  // namespace tamrix
