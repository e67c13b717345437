#pragma once

#include <QFont>
#include <QHash>
#include <QLabel>
#include <QMargins>
#include <QSizePolicy>
#include <QString>

#include <optional>

namespace tamrix {

// A text label that works out its sizes and its height for a width once per look (text, font,
// wrapping, margins, size policy). A layout pass asks each wrapped label for its height many times, and each
// answer lays the text out again; a colour emoji glyph is decoded from its picture every time it
// is measured, so a settings list with a few emoji spent most of a re-theme measuring them.
class CachedHeightLabel : public QLabel {
  Q_OBJECT
public:
  using QLabel::QLabel;

  int heightForWidth(int width) const override;
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override;

private:
  // Everything the measures depend on.
  struct Look {
    QString text;
    QFont font;
    bool wordWrap = false;
    int format = 0;
    int alignment = 0;
    int margin = 0;
    int indent = 0;
    QMargins contents;
    QSizePolicy policy;
    bool operator==(const Look&) const = default;
  };
  Look _look() const;
  // Forgets the measures when the look changed since they were taken.
  void _sync() const;

  mutable std::optional<Look> _measured;
  mutable QHash<int, int> _heights;
  mutable QSize _sizeHint;
  mutable QSize _minimumSizeHint;
};

}  // namespace tamrix
