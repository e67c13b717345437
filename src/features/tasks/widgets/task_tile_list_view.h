#pragma once

#include "core/json.h"
#include "widgets/glass/controls/painted_control_host.h"

#include <QString>
#include <QWidget>

#include <vector>

namespace tamrix {

class PaintedControlFocus;

// The tasks calendar's rows, painted: bold day or bucket headings, task tiles (the priority bar,
// the title struck through when done, two lines of description, the date, the check circle) and
// the grey "Свободно" of an empty day, and a divider line. The tiles are Tab stops with accessible names; the tasks
// are only read, so a tile does nothing when pressed.
class TaskTileListView : public QWidget, public PaintedControlHost {
  Q_OBJECT
public:
  struct Row {
    enum class Kind { heading, tile, free, divider };
    Kind kind = Kind::tile;
    QString text;
    Json task;
    bool operator==(const Row&) const = default;
  };

  static constexpr double kHeadingHeight = 34;
  static constexpr double kFreeHeight = 24;
  static constexpr double kDividerHeight = 13;
  static constexpr double kTileGap = 8;
  static constexpr double kSide = 16;

  explicit TaskTileListView(QWidget* parent = nullptr);

  void setRows(std::vector<Row> rows);
  const std::vector<Row>& rows() const { return _rows; }
  // The tiles' rectangles in row order, at the current width.
  QRectF rowRect(int row) const;

  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;
  QSize sizeHint() const override { return {420, heightForWidth(420)}; }

  int paintedControlCount() const override { return int(_rows.size()); }
  PaintedControl paintedControl(int index) const override;
  int focusedPaintedControl() const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  double _rowHeight(const Row& row, double width) const;
  void _layout();

  std::vector<Row> _rows;
  std::vector<QRectF> _rects;
  PaintedControlFocus* _keys;
};

}  // namespace tamrix
