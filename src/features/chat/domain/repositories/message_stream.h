#pragma once

#include "features/chat/domain/entities/message.h"

#include <QObject>
#include <QString>

#include <functional>

namespace tamrix {

// A single-listener stream of messages: the listener connects to the signals, then calls
// `listen()`, and work starts only then; destroying the stream cancels it. Errors do not end the
// stream.
class MessageStream : public QObject {
  Q_OBJECT
public:
  using Start = std::function<void(MessageStream*)>;

  explicit MessageStream(Start start, QObject* parent = nullptr) : QObject(parent), _start(std::move(start)) {}

  // Starts delivering; a second call does nothing.
  void listen() {
    if (!_start) return;
    Start start = std::move(_start);
    _start = nullptr;
    start(this);
  }
  bool isListening() const { return !_start; }

  void add(const Message& message) { Q_EMIT messageArrived(message); }
  void addError(const QString& error) { Q_EMIT errorOccurred(error); }

Q_SIGNALS:
  void messageArrived(const tamrix::Message& message);
  void errorOccurred(const QString& error);

private:
  Start _start;
};

}  // namespace tamrix
