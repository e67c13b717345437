#pragma once

#include "services/realtime/realtime_handler.h"

#include <QObject>
#include <QString>

namespace tamrix {

// One realtime transport (a QUIC stream or a WebSocket) as the realtime chat service drives it.
// The service owns one at a time and drops it with `deleteLater` after `disconnect`, so that a
// transport may still emit while it closes.
class RealtimeTransportClient : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~RealtimeTransportClient() override = default;

  // Starts connecting and returns at once; nothing while connected or connecting.
  virtual void connect() = 0;
  // Closes at the client's wish and emits `disconnected` to the listeners.
  virtual void disconnect() = 0;
  virtual void on(const QString& type, RealtimeHandler handler) = 0;
  virtual void off(const QString& type, const RealtimeHandler& handler) = 0;
  virtual bool isConnected() const = 0;
  virtual bool isConnecting() const = 0;
};

}  // namespace tamrix
