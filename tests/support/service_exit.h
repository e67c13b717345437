#pragma once

#include <QLocalServer>
#include <QString>
#include <QStringList>

#include <memory>
#include <vector>

namespace tamrix::testing {

// The loopback service's side of a loopback carried into another network namespace: one socket
// file per service address in a folder both namespaces see; each connection to a file goes on to
// the service at that address and port. Socket files cross namespaces where TCP on loopback does
// not, so a process in a namespace of its own keeps its signaling while its network is cut.
class ServiceExit {
public:
  bool open(const QString& folder, const QStringList& hosts, quint16 port);

private:
  std::vector<std::unique_ptr<QLocalServer>> _servers;
};

}  // namespace tamrix::testing
