/*
 * Reads which kinds of network link are up and announces them when something may have changed. A
 * reading asks NetworkManager over D-Bus if it is registered on the system bus and otherwise walks
 * the interface list. Either way a kind is listed once, in the order found. Bus signals, kernel
 * reports and the fallback timer all end in the same full re-read, so a trigger carries no data of
 * its own. Readings are not compared with the previous one, so listeners can receive the same
 * links twice.
 */
#include "providers/system_network_link_source.h"

#include "providers/kernel_link_watcher.h"

#include <QDBusConnection>
#include <QDBusConnectionInterface>
#include <QDBusInterface>
#include <QDBusObjectPath>
#include <QDBusVariant>
#include <QTimer>

namespace tamrix {
namespace {

const QString kNmService = QStringLiteral("org.freedesktop.NetworkManager");
const QString kNmPath = QStringLiteral("/org/freedesktop/NetworkManager");
const QString kNmInterface = QStringLiteral("org.freedesktop.NetworkManager");
const QString kNmActive = QStringLiteral("org.freedesktop.NetworkManager.Connection.Active");
const QString kProps = QStringLiteral("org.freedesktop.DBus.Properties");
constexpr int kPollMs = 3000;

}  // namespace

SystemNetworkLinkSource::SystemNetworkLinkSource(QObject* parent) : NetworkLinkSource(parent) {}

// The watcher and timer still exist at this point, because QObject deletes its children only after
// this body has run.
SystemNetworkLinkSource::~SystemNetworkLinkSource() { stopWatching(); }

NetworkType SystemNetworkLinkSource::kindForInterfaceName(const QString& name, QNetworkInterface::InterfaceType type) {
  const QString n = name.toLower();
  // Tunnel names are tested before the type, so "wg0" is VPN even when its type says Ethernet.
  if (n.startsWith(QLatin1String("tun")) || n.startsWith(QLatin1String("wg")) || n.startsWith(QLatin1String("ppp"))) {
    return NetworkType::vpn;
  }
  // The type in turn beats the name prefixes below: an interface "eth0" of type Virtual gives
  // `vpn`, not `ethernet`.
  switch (type) {
    case QNetworkInterface::Wifi:
      return NetworkType::wifi;
    case QNetworkInterface::Ethernet:
      return NetworkType::ethernet;
    case QNetworkInterface::Phonet:
    case QNetworkInterface::Ieee80216:
      return NetworkType::mobile;
    case QNetworkInterface::Ppp:
    case QNetworkInterface::Virtual:
      return NetworkType::vpn;
    default:
      break;
  }
  // Reached only for types the switch leaves open. Then "wlp3s0" gives `wifi`, "enp2s0" `ethernet`
  // and "wwan0" `mobile`.
  if (n.startsWith(QLatin1String("wl"))) return NetworkType::wifi;
  if (n.startsWith(QLatin1String("en")) || n.startsWith(QLatin1String("eth"))) return NetworkType::ethernet;
  if (n.startsWith(QLatin1String("ww"))) return NetworkType::mobile;
  if (n.startsWith(QLatin1String("bnep"))) return NetworkType::bluetooth;
  return NetworkType::other;
}

NetworkType SystemNetworkLinkSource::kindForNetworkManagerType(const QString& connectionType) {
  // These are NetworkManager's own type names, compared whole and with case; a name not listed
  // here ends as `other`.
  if (connectionType == QLatin1String("802-11-wireless") || connectionType == QLatin1String("wifi-p2p")) {
    return NetworkType::wifi;
  }
  if (connectionType == QLatin1String("802-3-ethernet")) return NetworkType::ethernet;
  if (connectionType == QLatin1String("gsm") || connectionType == QLatin1String("cdma")) return NetworkType::mobile;
  if (connectionType == QLatin1String("vpn") || connectionType == QLatin1String("wireguard") ||
      connectionType == QLatin1String("tun")) {
    return NetworkType::vpn;
  }
  if (connectionType == QLatin1String("bluetooth")) return NetworkType::bluetooth;
  return NetworkType::other;
}

NetworkLinks SystemNetworkLinkSource::linksFromInterfaces(const QList<QNetworkInterface>& interfaces) {
  NetworkLinks links;
  for (const QNetworkInterface& iface : interfaces) {
    const auto flags = iface.flags();
    // An interface can be up with no cable or network attached, so it must be running as well.
    if (!flags.testFlag(QNetworkInterface::IsUp) || !flags.testFlag(QNetworkInterface::IsRunning) ||
        flags.testFlag(QNetworkInterface::IsLoopBack)) {
      continue;
    }
    bool routable = false;
    for (const QNetworkAddressEntry& entry : iface.addressEntries()) {
      const QHostAddress ip = entry.ip();
      // A link-local address reaches only the local segment, so an interface with nothing else is
      // skipped. One address of another kind is enough.
      if (!ip.isLoopback() && !ip.isLinkLocal()) routable = true;
    }
    if (!routable) continue;
    const NetworkType kind = kindForInterfaceName(iface.name(), iface.type());
    // Two Ethernet cards and one Wi-Fi card give two entries, not three.
    if (!links.contains(kind)) links.append(kind);
  }
  // The list is thus never empty, and `none` never stands beside a real link.
  if (links.isEmpty()) links.append(NetworkType::none);
  return links;
}

bool SystemNetworkLinkSource::_networkManagerPresent() const {
  QDBusConnection bus = QDBusConnection::systemBus();
  // The bus interface is null without a connection, so this test must come before the call below.
  if (!bus.isConnected() || !bus.interface()) return false;
  return bus.interface()->isServiceRegistered(kNmService).value();
}

NetworkLinks SystemNetworkLinkSource::_readNetworkManager() const {
  QDBusConnection bus = QDBusConnection::systemBus();
  QDBusInterface nm(kNmService, kNmPath, kNmInterface, bus);
  // Property reads block the calling thread. The limit, in milliseconds, applies to each call, so
  // several slow connections add up.
  nm.setTimeout(2000);
  const QVariant active = nm.property("ActiveConnections");
  NetworkLinks links;
  // A failed read leaves an invalid variant, which casts to an empty list and so ends as `none`.
  for (const QDBusObjectPath& path : qdbus_cast<QList<QDBusObjectPath>>(active)) {
    QDBusInterface connection(kNmService, path.path(), kNmActive, bus);
    connection.setTimeout(2000);
    const QString type = connection.property("Type").toString();
    const NetworkType kind = kindForNetworkManagerType(type);
    // Loopback and bridge profiles are not a way out of the machine.
    if (type == QLatin1String("loopback") || type == QLatin1String("bridge")) continue;
    if (!links.contains(kind)) links.append(kind);
  }
  if (links.isEmpty()) links.append(NetworkType::none);
  return links;
}

NetworkLinks SystemNetworkLinkSource::_readNow() const {
  if (_networkManagerPresent()) return _readNetworkManager();
  return linksFromInterfaces(QNetworkInterface::allInterfaces());
}

// Nothing is awaited, so the whole reading runs on the calling thread.
QCoro::Task<NetworkLinks> SystemNetworkLinkSource::checkLinks() { co_return _readNow(); }

void SystemNetworkLinkSource::startWatching() {
  if (_networkManagerPresent()) {
    _watchingBus = QDBusConnection::systemBus().connect(
        kNmService, kNmPath, kNmInterface, QStringLiteral("StateChanged"), this, SLOT(_onNetworkManagerChanged()));
    // Catches changes that leave the overall state as it was, such as a VPN joining a connection
    // that is already up.
    QDBusConnection::systemBus().connect(kNmService, kNmPath, kProps, QStringLiteral("PropertiesChanged"), this,
                                         SLOT(_onNetworkManagerChanged()));
  }
  // Created once and reused, so that starting again after a stop does not connect the signal a
  // second time.
  if (!_kernel) {
    _kernel = new KernelLinkWatcher(this);
    connect(_kernel, &KernelLinkWatcher::changed, this, &SystemNetworkLinkSource::_poll);
  }
  if (_kernel->open()) return;
  // Without the kernel's reports a change is only seen by re-reading, and a bus signal can be missed.
  if (!_pollTimer) {
    _pollTimer = new QTimer(this);
    _pollTimer->setInterval(kPollMs);
    connect(_pollTimer, &QTimer::timeout, this, &SystemNetworkLinkSource::_poll);
  }
  _pollTimer->start();
}

bool SystemNetworkLinkSource::followsKernel() const { return _kernel && _kernel->isOpen(); }

// Each part is undone only if it was set up, so this may run before any start or twice. The
// watcher and timer are kept for the next start.
void SystemNetworkLinkSource::stopWatching() {
  if (_kernel) _kernel->close();
  if (_pollTimer) _pollTimer->stop();
  if (_watchingBus) {
    QDBusConnection::systemBus().disconnect(kNmService, kNmPath, kNmInterface, QStringLiteral("StateChanged"), this,
                                            SLOT(_onNetworkManagerChanged()));
    QDBusConnection::systemBus().disconnect(kNmService, kNmPath, kProps, QStringLiteral("PropertiesChanged"), this,
                                            SLOT(_onNetworkManagerChanged()));
    _watchingBus = false;
  }
}

// Must stay a declared slot, because the D-Bus connection finds it by its name. It takes no
// arguments: the signal's content is ignored in favour of a re-read.
void SystemNetworkLinkSource::_onNetworkManagerChanged() { _poll(); }

void SystemNetworkLinkSource::_poll() { Q_EMIT linksChanged(_readNow()); }

}  // namespace tamrix
