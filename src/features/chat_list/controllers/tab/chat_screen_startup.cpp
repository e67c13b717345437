#include "features/chat_list/controllers/tab/chat_screen_startup.h"

#include <algorithm>

namespace tamrix {

ChatScreenStartup::ChatScreenStartup(ChatScreenPorts& ports, Clock& clock, QObject* parent)
    : QObject(parent), _ports(ports), _clock(clock) {}

ChatScreenStartup::~ChatScreenStartup() { ++_epoch; }

void ChatScreenStartup::initState() {
  _ports.attachNotesApi();
  _ports.attachNotesChatService();
  _ports.attachNotesAuth();
  _ports.createController();
  _ports.initController();
  _fabTicker = _clock.createTimer(this);
  _fabTicker->setSingleShot(false);
  connect(_fabTicker, &ClockTimer::timeout, this, [this] {
    if (fabValue() >= 1) _fabTicker->stop();
    Q_EMIT fabValueChanged();
  });
  _listening = true;
}

void ChatScreenStartup::onControllerUpdate() {
  if (!_listening || _disposed) return;
  // Once started the add button only runs forward: a later reload does not hide it.
  if (_ports.controllerStatus() == ChatListStatus::loaded && !_fabStart) {
    _fabStart = _clock.monotonicMs();
    _fabTicker->start(std::chrono::milliseconds(kTickMs));
  }
}

double ChatScreenStartup::fabValue() const {
  if (!_fabStart) return 0;
  return std::clamp(double(_clock.monotonicMs() - *_fabStart) / kFabMs, 0.0, 1.0);
}

void ChatScreenStartup::dispose() {
  if (_disposed) return;
  _listening = false;
  _ports.disposeController();
  if (_fabTicker) _fabTicker->stop();
  _ports.removeFoldersBarOverlay(false);
  _disposed = true;
  ++_epoch;
}

void ChatScreenStartup::wantShareContacts(bool wanted) {
  if (_disposed || wanted == _shareWanted) return;
  _shareWanted = wanted;
  // A load under way for an earlier share stores nothing once the share has ended.
  ++_shareEpoch;
  if (!wanted) {
    _shareContacts.clear();
    _shareContacts.shrink_to_fit();
    return;
  }
  // Not awaited: the rows do not wait for the contacts.
  _loadShareContacts(QPointer<ChatScreenStartup>(this), _epoch, _shareEpoch);
}

QCoro::Task<void> ChatScreenStartup::_loadShareContacts(QPointer<ChatScreenStartup> self, quint64 epoch, quint64 shareEpoch) {
  if (!self) co_return;
  std::vector<Contact> contacts;
  try {
    auto load = self->_ports.loadLocalContacts();
    contacts = co_await std::move(load);
  } catch (...) {
    // A failed load leaves share mode without contact rows.
    co_return;
  }
  if (!self || self->_disposed || self->_epoch != epoch || self->_shareEpoch != shareEpoch) co_return;
  self->_shareContacts = std::move(contacts);
  Q_EMIT self->shareContactsChanged();
}

}  // namespace tamrix
