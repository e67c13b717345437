#pragma once

#include "features/calls/controllers/invite_participants_controller.h"

#include <QCoroTask>
#include <QWidget>

#include <optional>

class QAbstractButton;
class QStackedLayout;

namespace tamrix {

class ChatParticipantPicker;
class GlassText;

// "Добавить участников": the contacts that may join the running call, picked several at a time;
// it sends nothing itself and hands the pick back. Loading, error (with a retry) and empty states,
// the note that the chat's members stay as they are, and "Отмена" / "Пригласить (n)".
class InviteParticipantsSheet : public QWidget {
  Q_OBJECT
public:
  InviteParticipantsSheet(InviteParticipantsController* controller, QWidget* parent = nullptr);

  // The dialog over `window`; none when cancelled or dismissed.
  static QCoro::Task<std::optional<InviteParticipantsSelection>> show(QWidget* window, CallScreenPort* calls);
  // The dialog's box in a window: its width less 32 within 420 … 860, 88 % of its height within
  // 420 … its height less 24 (a lower window gets its height less 24).
  static QRect placement(const QSize& window);

  InviteParticipantsController* controller() const { return _controller; }
  ChatParticipantPicker* picker() const { return _picker; }
  QAbstractButton* inviteButton() const { return _invite; }
  QAbstractButton* cancelButton() const { return _cancel; }
  QAbstractButton* retryButton() const { return _retry; }
  QString stateText() const;

Q_SIGNALS:
  void finished(std::optional<InviteParticipantsSelection> selection);

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  void _sync();

  InviteParticipantsController* _controller;
  QStackedLayout* _body;
  GlassText* _status;
  QAbstractButton* _retry;
  QWidget* _statusPage;
  ChatParticipantPicker* _picker;
  QAbstractButton* _cancel;
  QAbstractButton* _invite;
};

}  // namespace tamrix
