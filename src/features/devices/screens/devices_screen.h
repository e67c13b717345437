#pragma once

#include <QPointer>
#include <QWidget>

class QStackedLayout;
class QVBoxLayout;

namespace tamrix {

class DevicesController;
class HeaderIconAction;

// The account's devices: this one marked, revoked ones shown as such, any other active one
// revocable. As `/devices` it has its own app bar over the glass background; embedded in the
// settings split view only the body, with a refresh button in its header card.
class DevicesScreen : public QWidget {
  Q_OBJECT
public:
  DevicesScreen(DevicesController* controller, bool embedded, QWidget* parent = nullptr);

  bool isEmbedded() const { return _embedded; }
  // Which body is shown: "loading", "error_network", "error_generic", "empty" or "list".
  QString shownBody() const { return _shown; }
  // The device cards of the list shown, 0 for any other body.
  int shownDevices() const { return _shownDevices; }

Q_SIGNALS:
  void backRequested();
  void linkDeviceRequested();

private:
  void _render();
  QWidget* _listBody();

  QPointer<DevicesController> _controller;
  bool _embedded;
  QString _shown;
  int _shownDevices = 0;
  QStackedLayout* _stack = nullptr;
  QWidget* _body = nullptr;
  HeaderIconAction* _refresh = nullptr;
};

}  // namespace tamrix
