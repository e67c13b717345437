#pragma once

#include <QByteArray>
#include <QProcess>
#include <QString>

#include <memory>

class QTemporaryDir;

namespace tamrix::testing {

// A coturn relay of a test's own on 127.0.0.1: `use-auth-secret` with a secret made for this run,
// loopback peers allowed, listening and relay ports chosen free. Stopped when destroyed.
class CoturnRelay {
public:
  CoturnRelay();
  ~CoturnRelay();
  CoturnRelay(const CoturnRelay&) = delete;
  CoturnRelay& operator=(const CoturnRelay&) = delete;

  static bool available();  // `turnserver` is installed
  // Starts it and waits (at most `timeoutMs`) until its port takes TCP connections.
  bool start(int timeoutMs = 10000);
  quint16 port() const { return _port; }
  const QByteArray& secret() const { return _secret; }
  // What it wrote, for a failing test's message.
  QString output() const;

private:
  std::unique_ptr<QTemporaryDir> _dir;
  QProcess _process;
  quint16 _port = 0;
  QByteArray _secret;
};

}  // namespace tamrix::testing
