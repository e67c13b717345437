#pragma once

#include "features/tasks/controllers/task_comments_controller.h"

#include <QWidget>

#include <vector>

class QTimer;

namespace tamrix {

// The body of the comments dialog, painted: a turning arc while the comments load, the empty
// state ("Пока нет комментариев"), or one row per comment in server order (a round letter avatar,
// the author in bold with the time on the right, the text below). The arc's timer runs only while
// it is shown loading, so nothing repaints while nothing moves.
class TaskCommentsListView : public QWidget {
  Q_OBJECT
public:
  explicit TaskCommentsListView(QWidget* parent = nullptr);

  void setState(bool loading, std::vector<TaskCommentRow> rows);
  bool isShowingLoading() const { return _loading; }
  const std::vector<TaskCommentRow>& rows() const { return _rows; }

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void showEvent(QShowEvent* event) override;
  void hideEvent(QHideEvent* event) override;

private:
  int _rowHeight(const TaskCommentRow& row, int width) const;
  void _syncSpinner();

  bool _loading = true;
  std::vector<TaskCommentRow> _rows;
  QTimer* _spin = nullptr;
  double _phase = 0;
};

}  // namespace tamrix
