#pragma once

#include <QObject>

namespace tamrix::testing {

// A gate the test opens: answers of the loopback service held by it wait, with no time limit of
// their own, until the test calls `release` (when what it has to see before the answer is there).
// Once released, answers held by it go at once.
class AnswerHold : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;

  void release();
  bool isReleased() const { return _released; }
  // Answers waiting for the release now: the request reached the service and is held.
  int waiting() const { return _waiting; }

Q_SIGNALS:
  void released();

private:
  friend class FakeService;
  bool _released = false;
  int _waiting = 0;
};

}  // namespace tamrix::testing
