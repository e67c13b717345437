#pragma once

#include <QPointer>
#include <QRect>
#include <QSize>
#include <QWidget>

class QScrollArea;

namespace tamrix {

class GlassGradientButton;
class GlassOverlay;
class GlassTextField;
class TaskCommentsController;
class TaskCommentsListView;

// "Комментарии" of one task: the task title under the heading, the comments (loading, empty or
// the list, scrolled to its end after each load), and the input "Написать комментарий..." with
// its send button, which turns while the comment is on its way. Enter in the input sends; the
// task's deletion closes the dialog.
class TaskCommentsDialog : public QWidget {
  Q_OBJECT
public:
  // The dialog takes the controller over and starts it.
  TaskCommentsDialog(TaskCommentsController* controller, QWidget* parent = nullptr);

  // Opens the dialog over `window`; closing it stops the controller.
  static GlassOverlay* open(QWidget* window, TaskCommentsController* controller);
  // 16 from the window's edges, at most 600 wide and 90 % of the window high, centred.
  static QRect placement(const QSize& window, QWidget* card);

  TaskCommentsListView* list() const { return _list; }
  GlassTextField* input() const { return _input; }
  GlassGradientButton* sendButton() const { return _send; }
  void send();

Q_SIGNALS:
  void closeClicked();

private:
  void _sync();
  void _scrollToEnd();

  TaskCommentsController* _controller;
  TaskCommentsListView* _list = nullptr;
  GlassTextField* _input = nullptr;
  GlassGradientButton* _send = nullptr;
  QScrollArea* _scroll = nullptr;
};

}  // namespace tamrix
