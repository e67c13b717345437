#pragma once

#include "features/tasks/controllers/task_card_view.h"

#include <QRectF>
#include <QSizeF>
#include <QStringList>

#include <vector>

namespace tamrix {

struct GlassStyle;

// Where a task card draws its parts, in the card's own coordinates: the done box, the title (two
// lines at most) and description (four), the status, due and assignee lines, the avatars and the
// menu button. Pure: built from the card's view, its width and the style.
struct TaskCardGeometry {
  QSizeF size;
  QRectF doneBox;
  QRectF title;
  QStringList titleLines;
  QRectF description;
  QStringList descriptionLines;
  std::vector<std::pair<QRectF, QString>> infoLines;
  std::vector<QRectF> avatars;
  QRectF menuButton;

  enum class Hit { none, doneBox, menu };
  Hit hitTest(const QPointF& point) const;
};

class TaskCardLayout {
public:
  static constexpr double kPadH = 12;
  static constexpr double kPadV = 10;
  static constexpr double kDoneBox = 20;
  static constexpr double kAvatar = 18;
  static constexpr double kMenu = 18;
  static constexpr double kPreferredWidth = 320;

  static TaskCardGeometry measure(const TaskCardView& view, double width, const GlassStyle& style);
  // `text` broken into at most `maxLines` lines of `width`, the last cut with an ellipsis.
  static QStringList lines(const QString& text, const QFont& font, double width, int maxLines);
  static QFont titleFont(const GlassStyle& style);
  static QFont descriptionFont(const GlassStyle& style);
  static QFont infoFont(const GlassStyle& style);
};

}  // namespace tamrix
