#pragma once

#include "providers/network_link_source.h"

#include <QNetworkInterface>
#include <QStringList>

class QTimer;

namespace tamrix {

class KernelLinkWatcher;

// Links as the system sees them: NetworkManager's active connections over D-Bus where the
// service runs, otherwise the interface list. Each link or address change the kernel reports
// re-reads them at once; only where that report cannot be subscribed to is the list re-read
// every few seconds. Tunnel interfaces (`tun*`, `wg*`, `ppp*`) count as VPN.
class SystemNetworkLinkSource : public NetworkLinkSource {
  Q_OBJECT
public:
  explicit SystemNetworkLinkSource(QObject* parent = nullptr);
  ~SystemNetworkLinkSource() override;

  QCoro::Task<NetworkLinks> checkLinks() override;
  void startWatching() override;
  void stopWatching() override;
  // Whether changes come from the kernel as they happen (else from re-reading on a timer).
  bool followsKernel() const;

  // Pure mappings, exposed for tests.
  static NetworkLinks linksFromInterfaces(const QList<QNetworkInterface>& interfaces);
  static NetworkType kindForInterfaceName(const QString& name, QNetworkInterface::InterfaceType type);
  static NetworkType kindForNetworkManagerType(const QString& connectionType);

private Q_SLOTS:
  void _onNetworkManagerChanged();

private:
  bool _networkManagerPresent() const;
  NetworkLinks _readNetworkManager() const;
  NetworkLinks _readNow() const;
  void _poll();

  KernelLinkWatcher* _kernel = nullptr;
  QTimer* _pollTimer = nullptr;
  bool _watchingBus = false;
};

}  // namespace tamrix
