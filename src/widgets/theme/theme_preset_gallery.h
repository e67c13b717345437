#pragma once

#include "design/layer_cache.h"
#include "design/theme/app_theme_preset.h"

#include <QAbstractButton>
#include <QWidget>

#include <functional>
#include <optional>
#include <utility>
#include <vector>

class QPainter;
class QScrollArea;
class QToolButton;

namespace tamrix {

class Clock;
class ClockTimer;
class ThemeProvider;

// One preset card of the gallery, drawn in the preset's dark palette whatever the application's
// mode. A click (or Enter, Space) applies the preset; a long press (or the context-menu key, or a
// right click on the desktop) opens its preview. The card of the preset in force carries the
// light/dark toggle and a check mark.
class ThemePresetCard : public QAbstractButton {
  Q_OBJECT
public:
  ThemePresetCard(const AppThemePresetData& preset, bool selected, bool appIsDark, Clock& clock,
                  QWidget* parent = nullptr);

  const AppThemePresetData& preset() const { return _preset; }
  bool isSelected() const { return _selected; }
  QToolButton* brightnessToggle() const { return _toggle; }
  QSize sizeHint() const override { return {168, 196}; }

  static constexpr int kLongPressMs = 500;

Q_SIGNALS:
  void previewRequested();
  void brightnessToggled();

protected:
  void paintEvent(QPaintEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;
  void contextMenuEvent(QContextMenuEvent* event) override;

private:
  void _paintFace(QPainter& p) const;
  // The mock-up conversation, and in its top right corner the marks of the selected card.
  QRectF _mockRect() const;
  QRectF _checkRect() const;
  QRectF _toggleRect() const;

  const AppThemePresetData& _preset;
  bool _selected;
  // The card's face; its texts (a colour emoji among them) cost more to lay out than a copy.
  LayerCache _face;
  QToolButton* _toggle = nullptr;
  ClockTimer* _longPress;
  bool _longPressFired = false;
};

// "Готовые темы": the catalogue's presets side by side in a scrolling row.
class ThemePresetGallery : public QWidget {
  Q_OBJECT
public:
  explicit ThemePresetGallery(ThemeProvider& theme, QWidget* parent = nullptr);
  ThemePresetGallery(ThemeProvider& theme, Clock& clock, QWidget* parent = nullptr);

  const std::vector<ThemePresetCard*>& cards() const { return _cards; }
  // Opens the preview of a preset over the window (the gallery's by default).
  void setPreviewOpener(std::function<void(const AppThemePresetData&)> open) { _openPreview = std::move(open); }

protected:
  void changeEvent(QEvent* event) override;

private:
  void _rebuildCards();
  void _applyScrollBarLook();

  ThemeProvider& _theme;
  Clock& _clock;
  QScrollArea* _scroll = nullptr;
  QWidget* _row;
  std::vector<ThemePresetCard*> _cards;
  // What the cards were built for; other changes of the theme (scale, corners) leave them be.
  std::optional<std::pair<std::optional<QString>, bool>> _builtFor;
  std::function<void(const AppThemePresetData&)> _openPreview;
};

}  // namespace tamrix
