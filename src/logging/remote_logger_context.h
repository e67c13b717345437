#pragma once

#include <QCoroTask>
#include <QString>

#include <optional>

namespace tamrix {

// What the remote log knows of the installation: package version and build number, the
// per-installation device id and the device's name. Absent fields go as null.
struct RemoteLoggerDeviceFacts {
  std::optional<QString> appVersion;
  std::optional<QString> buildNumber;
  std::optional<QString> deviceId;
  std::optional<QString> deviceName;
};

// The remote log's view of the rest of the program. The service graph installs one that reads
// the server configuration and the device identity; until then the default one knows only the
// package version and no server, so nothing is uploaded.
class RemoteLoggerContext {
public:
  virtual ~RemoteLoggerContext() = default;

  // The server root that log upload and heartbeat go to ("https://host"); empty while unknown.
  virtual QString publicBaseUrl() const = 0;
  // May throw; what was collected before the failure is kept by the caller only if returned.
  virtual QCoro::Task<RemoteLoggerDeviceFacts> deviceFacts() = 0;
};

// A context with fixed values: the default of the process (package version, no server) and
// what tests and early start-up hand in.
class StaticRemoteLoggerContext : public RemoteLoggerContext {
public:
  StaticRemoteLoggerContext();
  StaticRemoteLoggerContext(QString baseUrl, RemoteLoggerDeviceFacts facts);

  QString publicBaseUrl() const override { return _baseUrl; }
  QCoro::Task<RemoteLoggerDeviceFacts> deviceFacts() override;

private:
  QString _baseUrl;
  RemoteLoggerDeviceFacts _facts;
};

}  // namespace tamrix
