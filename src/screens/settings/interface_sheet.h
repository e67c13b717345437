#pragma once

#include "providers/app_icon_provider.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QSlider;

namespace tamrix {

class ChatBackgroundPicker;
class Clock;
class GlassOutlineButton;
class GlassText;
class InterfaceSettingsController;
class InterfaceSettingsProvider;
class ThemePresetGallery;
class ThemeProvider;

// The settings list's quick interface sheet: the theme presets, the chat background picture, the
// interface scale and corner rounding (each saved at once, so the window follows while a slider
// moves), the application icon variants (a tap chooses one: the window's and the launcher's icon
// follow) and, for display, the notes icons. The background goes through the interface settings'
// own pick path; the last button leads to the full screen.
class InterfaceSheet : public QWidget {
  Q_OBJECT
public:
  struct Services {
    ThemeProvider& theme;
    InterfaceSettingsProvider& interfaceSettings;
    Clock& clock;
    ChatBackgroundPicker& picker;
    AppIconProvider* icons = nullptr;
    // "Все настройки интерфейса": the sheet is closed by then.
    std::function<void()> openAllSettings;
  };

  // Scale 0.7 … 1.5 and corners 0 … 1, both in steps of 0.05.
  static constexpr int kScaleSteps = 16;
  static constexpr int kCornerSteps = 20;
  static int scaleStep(double value);
  static int cornerStep(double value);

  explicit InterfaceSheet(Services services, QWidget* parent = nullptr);
  ~InterfaceSheet() override;

  QSlider* scaleSlider() const { return _scale; }
  QSlider* cornerSlider() const { return _corner; }
  QString scaleCaption() const;
  QString cornerCaption() const;
  // Whether the preview shows a picture, and the "Убрать" button with it.
  bool showsBackground() const;
  GlassOutlineButton* removeButton() const { return _remove; }
  QWidget* selectButton() const { return _select; }
  QWidget* allSettingsButton() const { return _all; }
  const std::vector<QWidget*>& iconTiles() const { return _iconTiles; }
  InterfaceSettingsController* controller() const { return _controller; }

private:
  void _refresh();
  void _refreshBackground();

  Services _services;
  InterfaceSettingsController* _controller;
  ThemePresetGallery* _gallery = nullptr;
  QWidget* _preview = nullptr;
  GlassText* _noBackground = nullptr;
  QWidget* _select = nullptr;
  GlassOutlineButton* _remove = nullptr;
  QSlider* _scale = nullptr;
  QSlider* _corner = nullptr;
  GlassText* _scaleCaption = nullptr;
  GlassText* _cornerCaption = nullptr;
  QWidget* _all = nullptr;
  std::vector<QWidget*> _iconTiles;
  QString _shownBackground;
};

}  // namespace tamrix
