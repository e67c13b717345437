#pragma once

#include "features/calls/controllers/participant_actions_controller.h"

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <vector>

class QAbstractButton;

namespace tamrix {

// The actions on a remote participant: who it is and how the connection stands, mute for the
// user alone, and for the host of a group call call again and remove; "Закрыть". A popover at
// the avatar that opened it, a side panel without one. Every row is disabled while one runs.
class ParticipantActionsSheet : public QWidget {
  Q_OBJECT
public:
  ParticipantActionsSheet(ParticipantActionsController* controller, QWidget* parent = nullptr);

  static QCoro::Task<void> show(QWidget* window, QPointer<QWidget> anchor, CallScreenPort* calls, int64_t userId,
                                QString displayName, CallScreenPresence presence);

  ParticipantActionsController* controller() const { return _controller; }
  const std::vector<QAbstractButton*>& rows() const { return _rows; }
  QAbstractButton* closeButton() const { return _close; }

Q_SIGNALS:
  void closeRequested();

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void _rebuild();

  ParticipantActionsController* _controller;
  QWidget* _rowsHost;
  std::vector<QAbstractButton*> _rows;
  QAbstractButton* _close;
};

}  // namespace tamrix
