#pragma once

#include "core/json.h"

#include <QObject>

namespace tamrix {

// The typing events of one chat ({`chatId`, `userId`, `isTyping`, `userName`}), as they arrive;
// listening ends when the stream is destroyed.
class TypingStream : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;

  void add(const Json& event) { Q_EMIT typing(event); }

Q_SIGNALS:
  void typing(const tamrix::Json& event);
};

}  // namespace tamrix
