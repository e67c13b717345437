#pragma once

#include "design/glass_icons.h"

#include <QAbstractButton>
#include <QColor>
#include <QString>
#include <QStringList>

#include <functional>
#include <optional>

class QTimer;

namespace tamrix {

// One plain row of the settings list: the gradient icon box, the title and an optional second
// line, and a chevron or a switch at the end. A real button: a Tab stop that Enter or Space
// activates, named for assistive tools by its title and subtitle; a long press (or the context
// menu key) runs the long-press action.
class SettingsTile : public QAbstractButton {
  Q_OBJECT
public:
  enum class Trailing { none, chevron, toggle };
  struct Look {
    QString title;
    QString subtitle;
    GlassIcon icon = GlassIcon::settings;
    QColor from;
    QColor to;
    Trailing trailing = Trailing::chevron;
    bool switchOn = false;
    int subtitlePixelSize = 12;
    int subtitleMaxLines = 3;
    // A title longer than the row wraps onto a second line, which ends with an ellipsis only when
    // even two lines are too short.
    int titleMaxLines = 2;
    // Where a one-line title too long for the row is cut: a file name keeps its end in sight.
    Qt::TextElideMode titleElide = Qt::ElideRight;
    int titlePixelSize = 15;
    int titleWeight = 500;
    // The title's colour; the on-surface colour when none.
    std::optional<QColor> titleColor = std::nullopt;
  };

  explicit SettingsTile(Look look, QWidget* parent = nullptr);

  void setLook(Look look);
  const Look& look() const { return _look; }
  void setOnLongPress(std::function<void()> onLongPress) { _onLongPress = std::move(onLongPress); }

  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return {120, heightForWidth(320)}; }
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

  // The lines the title and the subtitle are drawn in at a row `width` wide.
  QStringList titleLines(int width) const;
  QStringList subtitleLines(int width) const;

  // The icon box of every settings card: a gradient rounded square with a white glyph.
  static void paintIconBox(QPainter& p, const QRectF& box, GlassIcon icon, const QColor& from, const QColor& to);

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

private:
  void _applyAccessibleName();

  Look _look;
  std::function<void()> _onLongPress;
  QTimer* _longPress;
  bool _longPressed = false;
};

}  // namespace tamrix
