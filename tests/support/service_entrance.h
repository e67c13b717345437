#pragma once

#include <QString>
#include <QStringList>
#include <QTcpServer>

#include <memory>
#include <vector>

namespace tamrix::testing {

// The other namespace's side of a carried loopback (see `ServiceExit`): the service's port on
// each of its addresses on this namespace's own loopback, each connection going on through the
// socket file named after the address.
class ServiceEntrance {
public:
  bool open(const QString& folder, const QStringList& hosts, quint16 port);

private:
  std::vector<std::unique_ptr<QTcpServer>> _servers;
};

}  // namespace tamrix::testing
