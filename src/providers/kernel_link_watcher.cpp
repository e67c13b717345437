/*
 * Opens a non-blocking routing netlink socket and lets a Qt socket notifier start a drain whenever
 * it becomes readable. A drain reads the waiting datagrams, runs the static parser on each and
 * emits `changed` at most once. The signal carries no details, so a listener has to query the
 * links itself. The descriptor doubles as the open flag, with -1 meaning closed.
 */
#include "providers/kernel_link_watcher.h"

#include <QSocketNotifier>

#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace tamrix {

KernelLinkWatcher::KernelLinkWatcher(QObject* parent) : QObject(parent) {}

KernelLinkWatcher::~KernelLinkWatcher() { close(); }

bool KernelLinkWatcher::open() {
  if (_fd >= 0) return true;
  const int fd = ::socket(AF_NETLINK, SOCK_RAW | SOCK_NONBLOCK | SOCK_CLOEXEC, NETLINK_ROUTE);
  if (fd < 0) return false;
  sockaddr_nl local{};
  local.nl_family = AF_NETLINK;
  local.nl_groups = RTMGRP_LINK | RTMGRP_IPV4_IFADDR | RTMGRP_IPV6_IFADDR;
  if (::bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
    ::close(fd);
    return false;
  }
  _fd = fd;
  _notifier = new QSocketNotifier(_fd, QSocketNotifier::Read, this);
  connect(_notifier, &QSocketNotifier::activated, this, &KernelLinkWatcher::_drain);
  return true;
}

void KernelLinkWatcher::close() {
  // The notifier goes before the descriptor it watches, so it is never left watching a closed or
  // reused number.
  if (_notifier) {
    _notifier->setEnabled(false);
    delete _notifier;
    _notifier = nullptr;
  }
  if (_fd >= 0) {
    ::close(_fd);
    _fd = -1;
  }
}

bool KernelLinkWatcher::reportsLinkChange(const QByteArray& datagram) {
  const char* at = datagram.constData();
  qsizetype left = datagram.size();
  while (left >= static_cast<qsizetype>(sizeof(nlmsghdr))) {
    nlmsghdr header;
    // Copied out because the byte buffer need not be aligned for the header struct.
    std::memcpy(&header, at, sizeof header);
    // A length below the header size could stall the walk, and one beyond the remaining bytes
    // would lead past the datagram.
    if (header.nlmsg_len < sizeof(nlmsghdr) || header.nlmsg_len > static_cast<quint32>(left)) return false;
    switch (header.nlmsg_type) {
      case RTM_NEWLINK:
      case RTM_DELLINK:
      case RTM_NEWADDR:
      case RTM_DELADDR:
        return true;
      case NLMSG_DONE:
        return false;
      default:
        break;
    }
    // Messages start on 4-byte boundaries: a length of 21 gives a step of 24. The last message may
    // lack its padding, so a step that reaches or passes the end stops the walk.
    const qsizetype step = NLMSG_ALIGN(header.nlmsg_len);
    if (step >= left) break;
    at += step;
    left -= step;
  }
  return false;
}

void KernelLinkWatcher::_drain() {
  bool anyChange = false;
  char buffer[16384];
  for (;;) {
    const ssize_t got = ::recv(_fd, buffer, sizeof buffer, MSG_DONTWAIT);
    if (got > 0) {
      if (reportsLinkChange(QByteArray::fromRawData(buffer, static_cast<qsizetype>(got)))) anyChange = true;
      continue;
    }
    if (got < 0 && errno == EINTR) continue;
    // The kernel dropped reports it could not queue: what they said is unknown, so re-read.
    if (got < 0 && errno == ENOBUFS) {
      anyChange = true;
      continue;
    }
    // An emptied queue ends the loop here, as the non-blocking read then fails with EAGAIN.
    break;
  }
  if (anyChange) Q_EMIT changed();
}

}  // namespace tamrix
