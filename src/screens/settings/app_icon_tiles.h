#pragma once

#include "providers/app_icon_provider.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

namespace tamrix {

// Fixed-size tiles in rows that wrap at the width they are given, 10 apart.
class TileWrap : public QWidget {
public:
  using QWidget::QWidget;

  static constexpr int kTileWidth = 94;
  static constexpr int kTileHeight = 104;

  void add(QWidget* tile);
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override { return _place(width, false); }
  QSize sizeHint() const override;
  QSize minimumSizeHint() const override { return sizeHint(); }

protected:
  void resizeEvent(QResizeEvent* event) override;

private:
  int _place(int width, bool move) const;

  std::vector<QWidget*> _tiles;
};

// The application icon variants, one tile each: the painted logo in the variant's tint and its
// label, the current one framed and checked. A tap, Space or Enter on a tile hands its variant to
// `choose`; the marks follow the provider.
class AppIconTiles : public TileWrap {
  Q_OBJECT
public:
  AppIconTiles(AppIconProvider* icons, std::function<void(AppIconType)> choose, QWidget* parent = nullptr);

  const std::vector<QWidget*>& tiles() const { return _iconTiles; }

private:
  void _refresh();

  QPointer<AppIconProvider> _icons;
  std::vector<QWidget*> _iconTiles;
};

}  // namespace tamrix
