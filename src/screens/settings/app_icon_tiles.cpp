/*
 * Lays fixed-size tiles out in wrapping rows and fills them with one painted button per icon
 * variant. The same placement routine measures and moves, so for a given width the reported height
 * matches the real layout. A click only calls the callback handed in; the marks move when the
 * provider reports a change and each tile is compared with its current variant.
 */
#include "screens/settings/app_icon_tiles.h"

#include "design/fixed_hues.h"
#include "design/glass_icons.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "widgets/glass/controls/glass_key_activation.h"
#include "widgets/tamrix_logo.h"

#include <QAbstractButton>
#include <QPainter>

#include <algorithm>

namespace tamrix {

namespace {

constexpr int kIconImage = 62;

// One variant: the painted logo in the variant's tint, its label, and for the current one a check
// mark and a primary frame.
class IconTile : public QAbstractButton {
public:
  IconTile(const AppIconInfo& info, bool current, QWidget* parent = nullptr) : QAbstractButton(parent), _info(info) {
    setFixedSize(TileWrap::kTileWidth, TileWrap::kTileHeight);
    setFocusPolicy(Qt::StrongFocus);
    setAccessibleName(info.label);
    setCurrent(current);
    GlassKeyActivation::install(this);
  }
  AppIconType type() const { return _info.type; }
  // The frame and check mark are only painted, so the state also goes into the accessible
  // description.
  void setCurrent(bool current) {
    _current = current;
    setAccessibleDescription(current ? QStringLiteral("Текущая иконка") : QString());
    update();
  }

protected:
  void paintEvent(QPaintEvent*) override {
    const GlassStyle& s = glassStyleOf(this);
    QPainter p(this);
    p.setRenderHint(QPainter::Antialiasing);
    // The inset of 1 keeps the 2-wide pen, centred on the frame's edge, inside the widget.
    const QRectF frame = QRectF(rect()).adjusted(1, 1, -1, -1);
    if (_current) {
      p.setBrush(withAlpha(s.scheme.primary, 0.12));
      p.setPen(QPen(s.scheme.primary, 2));
    } else {
      p.setBrush(Qt::NoBrush);
      p.setPen(QPen(withAlpha(FixedHues::cyan400(), 0.45), 1));
    }
    p.drawRoundedRect(frame, 14, 14);
    if (hasFocus()) {
      p.setPen(QPen(s.accent, 2));
      p.setBrush(Qt::NoBrush);
      p.drawRoundedRect(frame.adjusted(-0.5, -0.5, 0.5, 0.5), 15, 15);
    }
    // In a tile 94 wide the image starts at x 16 and ends at y 70; the label below takes y 76 to
    // 94 of 104.
    const QRectF image((width() - kIconImage) / 2.0, 8, kIconImage, kIconImage);
    TamrixLogo::paintVariant(p, image, 14, _info.type);
    QFont f = font();
    f.setPixelSize(12);
    f.setWeight(_current ? QFont::DemiBold : QFont::Normal);
    p.setFont(f);
    p.setPen(s.scheme.onSurface);
    const QRectF label(4, image.bottom() + 6, width() - 8, 18);
    p.drawText(label, Qt::AlignCenter, QFontMetrics(f).elidedText(_info.label, Qt::ElideRight, int(label.width())));
    if (_current)
      paintGlassIcon(p, GlassIcon::checkCircle, QRectF(image.right() - 10, image.top() - 4, 16, 16), s.scheme.primary);
  }

private:
  AppIconInfo _info;
  bool _current = false;
};

}  // namespace

void TileWrap::add(QWidget* tile) {
  tile->setParent(this);
  _tiles.push_back(tile);
  updateGeometry();
}

// Before it has a width it measures for 400, which fits three tiles a row: a fourth would end at
// 406.
QSize TileWrap::sizeHint() const { return {kTileWidth, _place(width() > 0 ? width() : 400, false)}; }

void TileWrap::resizeEvent(QResizeEvent*) { _place(width(), true); }

// Returns the total height, 0 without tiles, and touches the tiles only when `move` is set. A tile
// wider than `width` still gets its own row, because wrapping needs x above 0. Two rows give 104 +
// 10 + 104 = 218.
int TileWrap::_place(int width, bool move) const {
  int x = 0, y = 0, row = 0;
  for (QWidget* tile : _tiles) {
    const QSize size = tile->size();
    if (x > 0 && x + size.width() > width) {
      x = 0;
      y += row + 10;
      row = 0;
    }
    if (move) tile->move(x, y);
    x += size.width() + 10;
    row = std::max(row, size.height());
  }
  return y + row;
}

AppIconTiles::AppIconTiles(AppIconProvider* icons, std::function<void(AppIconType)> choose, QWidget* parent)
    : TileWrap(parent), _icons(icons) {
  setObjectName(QStringLiteral("app_icon_tiles"));
  const AppIconType current = icons ? icons->current() : AppIconType::defaultIcon;
  for (const AppIconInfo& info : AppIconProvider::availableIcons()) {
    auto* tile = new IconTile(info, info.type == current);
    tile->setObjectName(QStringLiteral("icon_tile"));
    const AppIconType type = info.type;
    connect(tile, &QAbstractButton::clicked, this, [choose, type] {
      if (choose) choose(type);
    });
    _iconTiles.push_back(tile);
    add(tile);
  }
  if (icons) connect(icons, &AppIconProvider::changed, this, &AppIconTiles::_refresh);
}

void AppIconTiles::_refresh() {
  const AppIconType current = _icons ? _icons->current() : AppIconType::defaultIcon;
  for (QWidget* tile : _iconTiles) {
    // The cast holds because only the constructor fills this list, with IconTile objects.
    auto* icon = static_cast<IconTile*>(tile);
    icon->setCurrent(icon->type() == current);
  }
}

}  // namespace tamrix
