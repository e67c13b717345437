#pragma once

#include <QCoroTask>
#include <QObject>

#include <cstdint>

namespace tamrix {

// What the chat list reads of the personal notes chat: its server id, whether it is shown in the
// list, and the switch that shows or hides it. The notes service implements it; until it exists
// the list recognises the notes chat by its title and always shows it.
class ChatListNotes : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  virtual int64_t notesChatId() const = 0;
  virtual bool isVisible() const = 0;
  virtual QCoro::Task<void> setVisible(bool visible) = 0;

Q_SIGNALS:
  void changed();
};

}  // namespace tamrix
