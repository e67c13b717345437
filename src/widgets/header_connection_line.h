#pragma once

#include <QPointer>
#include <QWidget>

namespace tamrix {

class ConnectionStatusLineController;

// The small italic line under header titles that says the client is connecting, offline, can't
// reach the server or needs a new sign-in. Silent while online; a tap hides it for the current
// status. Takes no room while there is nothing to say.
class HeaderConnectionLine : public QWidget {
  Q_OBJECT
public:
  explicit HeaderConnectionLine(bool alignStart = false, ConnectionStatusLineController* controller = nullptr,
                                QWidget* parent = nullptr);

  // The controller that lines without one of their own follow; set once by the application.
  static void setDefaultController(ConnectionStatusLineController* controller);
  static ConnectionStatusLineController* defaultController();

  QString shownText() const;
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  void _refresh();

  bool _alignStart;
  QPointer<ConnectionStatusLineController> _controller;
};

}  // namespace tamrix
