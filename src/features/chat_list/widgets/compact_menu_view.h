#pragma once

#include "design/glass_icons.h"
#include "widgets/glass/controls/painted_control_host.h"

#include <QRectF>
#include <QWidget>

#include <optional>
#include <vector>

namespace tamrix {

// One row of a compact menu: 52 px, the icon, the label, an optional value or caption, and a
// chevron (a clock on a disabled row, which takes no taps).
struct CompactMenuRow {
  GlassIcon icon = GlassIcon::none;
  QString label;
  std::optional<QString> value;    // 13 px semibold before the chevron
  std::optional<QString> caption;  // 12 px before the chevron
  bool enabled = true;
  int action = 0;
  bool operator==(const CompactMenuRow&) const = default;
};

// A titled group of rows on one glass panel; the title may be empty.
struct CompactMenuSection {
  QString title;
  std::vector<CompactMenuRow> rows;
  bool operator==(const CompactMenuSection&) const = default;
};

// The painted list of the add-chat menu and the source picker: sections of rows on glass panels,
// dividers between rows, and a note under them. A tap on an enabled row reports its action.
class CompactMenuView : public QWidget, public PaintedControlHost {
  Q_OBJECT
public:
  static constexpr double kRowHeight = 52;

  CompactMenuView(std::vector<CompactMenuSection> sections, QString note, double gapBeforeNote, double noteAlpha,
                  QWidget* parent = nullptr);

  const std::vector<CompactMenuSection>& sections() const { return _sections; }
  // The rectangle of each row, in the order of the sections.
  std::vector<QRectF> rowRects() const;
  QRectF noteRect() const;

  int paintedControlCount() const override;
  PaintedControl paintedControl(int index) const override;
  void activatePaintedControl(int index) override;

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

Q_SIGNALS:
  void actionChosen(int action);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void resizeEvent(QResizeEvent* event) override;

private:
  QRectF _noteRectFor(int width) const;
  const CompactMenuRow* _rowAt(const QPointF& point, QRectF* rect = nullptr) const;
  double _sectionTitleHeight(const CompactMenuSection& section) const;

  std::vector<CompactMenuSection> _sections;
  QString _note;
  double _gapBeforeNote;
  double _noteAlpha;
  int _pressed = -1;
};

}  // namespace tamrix
