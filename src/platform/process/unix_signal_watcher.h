#pragma once

#include <QObject>

class QSocketNotifier;

namespace tamrix::platform {

// Turns SIGTERM, SIGINT and SIGHUP into a Qt signal on the event loop (self-pipe), so that the
// program shuts down through its normal path when the session or a terminal asks it to stop.
class UnixSignalWatcher : public QObject {
  Q_OBJECT
public:
  explicit UnixSignalWatcher(QObject* parent = nullptr);
  ~UnixSignalWatcher() override;

Q_SIGNALS:
  void terminationRequested(int signalNumber);

private:
  void _drain();
  QSocketNotifier* _notifier = nullptr;
};

}  // namespace tamrix::platform
