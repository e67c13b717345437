#pragma once

#include "features/calls/controllers/call_screen_port.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <chrono>

namespace tamrix {

// The rating dialog's state and its send: one to five stars and an optional comment, sent as the
// call's feedback. The thanks come only once the server took it; a failure or the 6 s time-out
// says so instead.
class CallRatingController : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::seconds kTimeout{6};

  CallRatingController(CallScreenPort* calls, QString callId, std::chrono::seconds duration, QObject* parent = nullptr);

  int rating() const { return _rating; }
  void setRating(int stars);
  const QString& comment() const { return _comment; }
  void setComment(const QString& comment) { _comment = comment; }
  bool canSend() const { return _rating > 0; }
  QString durationLine() const;

  // "Отправить": the dialog closes first, then this runs; it outlives the dialog on its own.
  static QCoro::Task<void> send(QPointer<CallScreenPort> calls, QString callId, QString comment,
                                std::chrono::seconds duration, int rating);

  QPointer<CallScreenPort> calls() const { return _calls; }
  const QString& callId() const { return _callId; }
  std::chrono::seconds duration() const { return _duration; }

Q_SIGNALS:
  void changed();

private:
  QPointer<CallScreenPort> _calls;
  QString _callId;
  std::chrono::seconds _duration;
  int _rating = 0;
  QString _comment;
};

}  // namespace tamrix
