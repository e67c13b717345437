#pragma once

#include "features/calls/controllers/call_screen_port.h"

#include <QCoroTask>
#include <QObject>
#include <QPointer>
#include <QString>

#include <vector>

namespace tamrix {

// The participant actions sheet's logic (no widgets): which rows it offers (local mute always;
// call again and remove only for the host of a group call), their texts, and each action with
// its busy flag and toasts. `closeRequested` asks the sheet to close after a success.
class ParticipantActionsController : public QObject {
  Q_OBJECT
public:
  enum class Action { localMute, reinvite, remove };
  struct Row {
    Action action;
    QString title;
    QString subtitle;
    bool destructive = false;
    bool operator==(const Row&) const = default;
  };

  ParticipantActionsController(CallScreenPort* calls, int64_t userId, QString displayName, CallScreenPresence presence,
                               QObject* parent = nullptr);

  int64_t userId() const { return _userId; }
  const QString& displayName() const { return _name; }
  CallScreenPresence presence() const { return _presence; }
  bool busy() const { return _busy; }
  // Read on each build, as the sheet builds when it opens and when the busy flag changes.
  std::vector<Row> rows() const;
  void trigger(Action action);

  static QString presenceText(CallScreenPresence presence);

Q_SIGNALS:
  void changed();
  void closeRequested();

private:
  static QCoro::Task<void> _run(QPointer<ParticipantActionsController> self, Action action, bool wasMuted);

  QPointer<CallScreenPort> _calls;
  int64_t _userId;
  QString _name;
  CallScreenPresence _presence;
  bool _busy = false;
};

}  // namespace tamrix
