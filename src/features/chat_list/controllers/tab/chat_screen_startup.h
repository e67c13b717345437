#pragma once

#include "core/clock.h"
#include "core/json.h"
#include "features/chat_list/controllers/chat_list_controller.h"
#include "models/contact.h"

#include <QObject>
#include <QPointer>
#include <qcoro/qcorotask.h>

#include <optional>
#include <vector>

namespace tamrix {

// What the chat list screen starts and releases, each step behind one call so the order can be
// held to: the notes chat service's collaborators, the list controller, the local contacts of
// share mode and the folders-bar overlay.
class ChatScreenPorts {
public:
  virtual ~ChatScreenPorts() = default;
  // Steps 1-4: the notes chat service gets the REST client, the chat service, the auth provider.
  virtual void attachNotesApi() = 0;
  virtual void attachNotesChatService() = 0;
  virtual void attachNotesAuth() = 0;
  // Step 5: creates the list controller (once) and calls its `init`.
  virtual void createController() = 0;
  virtual void initController() = 0;
  virtual ChatListStatus controllerStatus() const = 0;
  // The local copy of the contacts, without a server synchronisation; throws on failure.
  virtual QCoro::Task<std::vector<Contact>> loadLocalContacts() = 0;
  virtual void disposeController() = 0;
  virtual void removeFoldersBarOverlay(bool notify) = 0;
};

// The life of the chat list screen's state: the start order, the add button that scales in once
// on the first load and stays, the share-mode contacts loaded while a share is pending, and the
// release order. Late results of a released screen, or of a share that ended, store nothing.
class ChatScreenStartup : public QObject {
  Q_OBJECT
public:
  static constexpr int kFabMs = 500;
  static constexpr int kTickMs = 16;

  ChatScreenStartup(ChatScreenPorts& ports, Clock& clock, QObject* parent = nullptr);
  ~ChatScreenStartup() override;

  void initState();
  // The controller notified its listeners.
  void onControllerUpdate();
  void dispose();

  bool isDisposed() const { return _disposed; }
  bool isListening() const { return _listening; }
  // 0 .. 1 along the add button's 500 ms appearance.
  double fabValue() const;
  bool fabStarted() const { return _fabStart.has_value(); }
  // Kept as the book's own values: their texts are shared with the book, where maps made of
  // them were a second copy of the whole book for a mode that is seldom entered.
  const std::vector<Contact>& shareContacts() const { return _shareContacts; }
  // Whether a share is pending: the contacts are loaded when one begins and let go when it ends,
  // so a screen that never shares holds no copy of the book.
  void wantShareContacts(bool wanted);

Q_SIGNALS:
  void shareContactsChanged();
  void fabValueChanged();

private:
  static QCoro::Task<void> _loadShareContacts(QPointer<ChatScreenStartup> self, quint64 epoch, quint64 shareEpoch);

  ChatScreenPorts& _ports;
  Clock& _clock;
  ClockTimer* _fabTicker = nullptr;
  std::optional<int64_t> _fabStart;
  std::vector<Contact> _shareContacts;
  bool _listening = false;
  bool _disposed = false;
  quint64 _epoch = 0;
  bool _shareWanted = false;
  quint64 _shareEpoch = 0;
};

}  // namespace tamrix
