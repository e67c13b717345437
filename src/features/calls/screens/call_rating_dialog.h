#pragma once

#include "features/calls/controllers/call_rating_controller.h"

#include <QWidget>

class QAbstractButton;

#include <chrono>
#include <vector>

namespace tamrix {

class CallControlButton;
class GlassOverlay;
class GlassTextField;

// "Как прошёл звонок?": the call's duration, five stars, an optional comment, "Пропустить" and
// "Отправить" (enabled once a star is chosen). A tap outside or Escape skips. "Отправить" closes
// the dialog first and then sends, so the result's toast comes over whatever is shown then.
class CallRatingDialog : public QWidget {
  Q_OBJECT
public:
  CallRatingDialog(CallRatingController* controller, QWidget* parent = nullptr);

  static GlassOverlay* open(QWidget* window, CallScreenPort* calls, const QString& callId,
                            std::chrono::seconds duration);

  CallRatingController* controller() const { return _controller; }
  const std::vector<CallControlButton*>& stars() const { return _stars; }
  GlassTextField* commentField() const { return _comment; }
  QAbstractButton* sendButton() const { return _send; }
  QAbstractButton* skipButton() const { return _skip; }
  // The buttons of the dialog's action row, built here and placed by the dialog frame.
  std::vector<QWidget*> takeActions();

Q_SIGNALS:
  void skipRequested();
  void sendRequested();

private:
  void _sync();

  CallRatingController* _controller;
  std::vector<CallControlButton*> _stars;
  GlassTextField* _comment;
  QAbstractButton* _send;
  QAbstractButton* _skip;
};

}  // namespace tamrix
