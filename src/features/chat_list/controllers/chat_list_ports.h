#pragma once

#include "calls/models/call_chat_sync.h"

#include <QObject>

namespace tamrix {

// Which account's data the chat list holds and whether it is still there: work started under an
// older generation (an account switch since) or after `dispose` applies nothing. The controller
// owns it; its parts read it.
struct ChatListLifetime {
  int generation = 0;
  bool disposed = false;
  bool current(int workGeneration) const { return !disposed && workGeneration == generation; }
};

// What the chat list reads of the on-screen keyboard: while it is up or moving, server work waits.
// A desktop has no such keyboard; without one it is never open.
class ChatListKeyboard : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  // The inset is above 0, the keyboard is visible or open, or the inset changed very recently.
  virtual bool isTransitioningOrVisible() const = 0;
  virtual bool isOpen() const = 0;

Q_SIGNALS:
  void openChanged(bool open);
};

}  // namespace tamrix
