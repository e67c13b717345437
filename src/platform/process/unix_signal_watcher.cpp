/*
 * Carries termination signals from the handler into the event loop. The handler writes the
 * signal's number as one byte into a socket pair, a notifier on the other end wakes the loop, and
 * `_drain` emits the Qt signal from there.
 */
#include "platform/process/unix_signal_watcher.h"

#include <QSocketNotifier>

#include <fcntl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <csignal>

namespace tamrix::platform {
namespace {

// Global because a signal handler gets no context; it stays open after a watcher goes, and the
// next one reuses it.
int g_pipe[2] = {-1, -1};

// Restricted to `write`, which is async-signal-safe; emitting a Qt signal here would not be.
void onSignal(int number) {
  const unsigned char byte = static_cast<unsigned char>(number);
  [[maybe_unused]] const ssize_t written = ::write(g_pipe[1], &byte, 1);
}

}  // namespace

UnixSignalWatcher::UnixSignalWatcher(QObject* parent) : QObject(parent) {
  if (g_pipe[0] < 0 && ::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, g_pipe) != 0) return;
  ::fcntl(g_pipe[1], F_SETFL, O_NONBLOCK);
  _notifier = new QSocketNotifier(g_pipe[0], QSocketNotifier::Read, this);
  connect(_notifier, &QSocketNotifier::activated, this, &UnixSignalWatcher::_drain);
  struct sigaction action = {};
  action.sa_handler = onSignal;
  sigemptyset(&action.sa_mask);
  action.sa_flags = SA_RESTART;
  for (int number : {SIGTERM, SIGINT, SIGHUP}) sigaction(number, &action, nullptr);
}

UnixSignalWatcher::~UnixSignalWatcher() {
  struct sigaction action = {};
  action.sa_handler = SIG_DFL;
  for (int number : {SIGTERM, SIGINT, SIGHUP}) sigaction(number, &action, nullptr);
}

void UnixSignalWatcher::_drain() {
  unsigned char byte = 0;
  // One byte per wake-up: while more are waiting, the notifier fires again.
  if (::read(g_pipe[0], &byte, 1) == 1) Q_EMIT terminationRequested(byte);
}

}  // namespace tamrix::platform
