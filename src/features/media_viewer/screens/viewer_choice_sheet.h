#pragma once

#include "widgets/glass/controls/painted_control_host.h"

#include <QColor>
#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>
#include <vector>

namespace tamrix {

class GlassOverlay;
class PaintedControlFocus;

// The dark panels of the media viewers that offer a choice: the actions menu, the scope question,
// the forward target and the recognised QR text. On the desktop a centred dialog over a 35 % black
// barrier, clamp(window width − 32, 340, max width) wide and clamp(factor × window height, 260,
// window height − 24) high at most; rows are painted, each a Tab stop with its title as name.
class ViewerChoiceSheet : public QWidget, public PaintedControlHost {
  Q_OBJECT
public:
  struct Option {
    QString title;
    QString subtitle;
    QColor color;
    bool operator==(const Option&) const = default;
  };
  struct Choices {
    QString title;    // none: the drag handle alone
    QString message;  // selectable body text (the QR text)
    std::vector<Option> options;
    QString cancelLabel;  // a plain button under the rows when set
    double heightFactor = 0.78;
    double maxWidth = 520;
  };

  static constexpr int kRowHeight = 60;

  explicit ViewerChoiceSheet(Choices choices, QWidget* parent = nullptr);

  // The chosen row's index; none when dismissed or cancelled.
  static QCoro::Task<std::optional<int>> show(QWidget* window, Choices choices);
  // The sheet open over `window` with its layer (tests drive it through `choose`).
  static GlassOverlay* open(QWidget* window, Choices choices);
  static QSize boxFor(const QSize& window, double heightFactor, double maxWidth, int contentHeight);

  const Choices& choices() const { return _choices; }
  QRectF rowRect(int index) const;
  QRectF cancelRect() const;
  int contentHeight() const;
  void choose(int index);

  int paintedControlCount() const override;
  PaintedControl paintedControl(int index) const override;
  void activatePaintedControl(int index) override;
  int focusedPaintedControl() const override;
  QString paintedHostName() const override { return _choices.title; }

Q_SIGNALS:
  void chosen(int index);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  double _rowsTop() const;
  Choices _choices;
  PaintedControlFocus* _focus;
};

}  // namespace tamrix
