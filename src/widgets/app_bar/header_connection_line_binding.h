#pragma once

#include <QObject>

namespace tamrix {

class ConnectionStatusLineController;
class HeaderConnectionLine;

// Wires a connection line to the controller of its status: the controller's shown status goes in
// as a value, the line's tap comes back as `dismissCurrent`. Owned by the line.
class HeaderConnectionLineBinding : public QObject {
  Q_OBJECT
public:
  // Binds `line` to `controller` (nothing when the controller is null).
  static void bind(HeaderConnectionLine* line, ConnectionStatusLineController* controller);

private:
  HeaderConnectionLineBinding(HeaderConnectionLine* line, ConnectionStatusLineController* controller);
};

}  // namespace tamrix
