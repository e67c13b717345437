#pragma once

#include <QByteArray>
#include <QObject>

class QSocketNotifier;

namespace tamrix {

// Follows the kernel's own reports of links and addresses coming and going (a routing netlink
// socket subscribed to the link and IPv4/IPv6 address groups), so a cable pulled or an address
// lost is seen as it happens instead of at the next re-read of the interface list.
class KernelLinkWatcher : public QObject {
  Q_OBJECT
public:
  explicit KernelLinkWatcher(QObject* parent = nullptr);
  ~KernelLinkWatcher() override;

  // False where the socket cannot be opened (no netlink, a sandbox refusing it): the caller
  // then has to re-read the interfaces on its own.
  bool open();
  void close();
  bool isOpen() const { return _fd >= 0; }

  // Whether one datagram read from the socket reports a link or an address added, changed or
  // removed. Malformed or truncated messages count as nothing.
  static bool reportsLinkChange(const QByteArray& datagram);

Q_SIGNALS:
  // Once per burst of reports read together.
  void changed();

private:
  void _drain();

  int _fd = -1;
  QSocketNotifier* _notifier = nullptr;
};

}  // namespace tamrix
