/*
 * Runs a private turnserver process for a test. start() picks a port and a random secret, writes a
 * configuration into a temporary directory, launches the program and probes the port until it
 * accepts a connection. The configuration, database, pid file and logs share that directory, so
 * output() works only while the object lives. The destructor stops the process.
 */
#include "support/coturn_relay.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QRandomGenerator>
#include <QStandardPaths>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTemporaryDir>
#include <QThread>
#include <QUdpSocket>

namespace tamrix::testing {
namespace {

// A port free for both TCP and UDP on 127.0.0.1 right now.
quint16 freePort() {
  // Port 0 lets the system choose a TCP port, and the listener keeps it while UDP tries the same
  // number. If UDP is taken, another attempt starts; 0 after 50 attempts means failure.
  for (int attempt = 0; attempt < 50; ++attempt) {
    QTcpServer tcp;
    if (!tcp.listen(QHostAddress::LocalHost, 0)) continue;
    const quint16 port = tcp.serverPort();
    QUdpSocket udp;
    if (udp.bind(QHostAddress::LocalHost, port)) return port;
  }
  return 0;
}

}  // namespace

CoturnRelay::CoturnRelay() : _dir(std::make_unique<QTemporaryDir>()) {}

// Asks politely first and kills after three seconds. This runs before the members go, so the
// process is stopped while its directory still exists.
CoturnRelay::~CoturnRelay() {
  if (_process.state() != QProcess::NotRunning) {
    _process.terminate();
    if (!_process.waitForFinished(3000)) {
      _process.kill();
      _process.waitForFinished(3000);
    }
  }
}

bool CoturnRelay::available() { return !QStandardPaths::findExecutable(QStringLiteral("turnserver")).isEmpty(); }

QString CoturnRelay::output() const {
  QFile log(_dir->filePath(QStringLiteral("turnserver.log")));
  if (!log.open(QIODevice::ReadOnly)) return {};
  // Only the last 4000 bytes, which keeps a failure message short.
  return QString::fromUtf8(log.readAll().right(4000));
}

bool CoturnRelay::start(int timeoutMs) {
  if (!_dir->isValid() || !available()) return false;
  _port = freePort();
  if (_port == 0) return false;
  _secret = QByteArray::number(QRandomGenerator::system()->generate64(), 16) +
            QByteArray::number(QRandomGenerator::system()->generate64(), 16);
  // Relay ports from a range of our own, so parallel runs rarely meet.
  const int minPort = 20000 + int(QRandomGenerator::global()->bounded(30000));
  const QString conf = _dir->filePath(QStringLiteral("turnserver.conf"));
  QFile file(conf);
  if (!file.open(QIODevice::WriteOnly)) return false;
  // Narrowed to the owner before the secret is written.
  file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
  file.write("listening-ip=127.0.0.1\nrelay-ip=127.0.0.1\n");
  file.write("listening-port=" + QByteArray::number(_port) + "\n");
  file.write("min-port=" + QByteArray::number(minPort) + "\nmax-port=" + QByteArray::number(minPort + 400) + "\n");
  file.write("use-auth-secret\nstatic-auth-secret=" + _secret + "\n");
  // simple-log keeps the log file's name exactly as given, which output() relies on.
  file.write("realm=tamrix.test\nfingerprint\nno-tls\nno-dtls\nno-cli\nno-software-attribute\nsimple-log\n");
  file.write("userdb=" + _dir->filePath(QStringLiteral("turndb")).toUtf8() + "\n");
  file.write("pidfile=" + _dir->filePath(QStringLiteral("turnserver.pid")).toUtf8() + "\n");
  file.write("log-file=" + _dir->filePath(QStringLiteral("turnserver.log")).toUtf8() + "\n");
  // Closing flushes the text, so the program started below reads a complete file.
  file.close();
  _process.setProgram(QStringLiteral("turnserver"));
  _process.setArguments({QStringLiteral("-c"), conf, QStringLiteral("--allow-loopback-peers")});
  _process.setProcessChannelMode(QProcess::MergedChannels);
  _process.setStandardOutputFile(_dir->filePath(QStringLiteral("turnserver.out")));
  _process.start();
  if (!_process.waitForStarted(timeoutMs)) return false;
  QDeadlineTimer deadline(timeoutMs);
  // A started process may not be listening yet, so readiness is judged by a real connection,
  // retried after a short pause.
  while (!deadline.hasExpired()) {
    if (_process.state() == QProcess::NotRunning) return false;
    QTcpSocket probe;
    probe.connectToHost(QHostAddress::LocalHost, _port);
    if (probe.waitForConnected(200)) return true;
    QThread::msleep(50);
  }
  return false;
}

}  // namespace tamrix::testing
