#pragma once

#include "design/theme/custom_theme_config.h"

#include <QPointer>
#include <QWidget>

#include <functional>
#include <vector>

class QAbstractButton;
class QCheckBox;
class QLabel;
class QSlider;
class QVBoxLayout;

namespace tamrix {

class AppIconProvider;
class AppIconTiles;
class ChatBackgroundPicker;
class Clock;
class GlassOverlay;
class InterfaceSettingsController;
class InterfaceSettingsProvider;
class SettingsPageFrame;
class ThemePresetGallery;
class ThemeProvider;

// The appearance settings: presets, bubble style, expressive animations, chat background, the
// application icon, the named themes and the three scales. Every control acts at once; the screen follows the
// providers.
class InterfaceSettingsScreen : public QWidget {
  Q_OBJECT
public:
  struct Options {
    bool embedded = false;
    std::function<void()> onBack;
    ChatBackgroundPicker* picker = nullptr;  // the file dialog when none
    Clock* clock = nullptr;                  // the system clock when none
    // The application icon variants; without it the pane offers none.
    AppIconProvider* icons = nullptr;
  };

  InterfaceSettingsScreen(ThemeProvider& theme, InterfaceSettingsProvider& interface, Options options,
                          QWidget* parent = nullptr);
  ~InterfaceSettingsScreen() override;

  InterfaceSettingsController& controller() const { return *_controller; }
  SettingsPageFrame* frame() const { return _frame; }
  ThemePresetGallery* gallery() const { return _gallery; }
  // The application icon tiles, as the settings list's interface sheet shows them; null without
  // an icon provider.
  AppIconTiles* iconTiles() const { return _iconTiles; }

  // Slider positions of a value and back (0.05 a step).
  static int uiScaleStep(double value);
  static int cornerStep(double value);
  static int iconStep(double value);

  // The dialogs, open or last opened (for the keyboard and tests).
  GlassOverlay* saveDialog() const;
  GlassOverlay* deleteDialog() const;
  void openSaveDialog();
  void confirmDelete(const QString& name);
  void pickBackground();

protected:
  void showEvent(QShowEvent* event) override;
  void changeEvent(QEvent* event) override;

private:
  void _build();
  void _refresh();
  void _rebuildSavedThemes();
  void _refreshBackground();

  ThemeProvider& _theme;
  Options _options;
  std::unique_ptr<ChatBackgroundPicker> _ownPicker;
  InterfaceSettingsController* _controller;
  SettingsPageFrame* _frame;
  ThemePresetGallery* _gallery = nullptr;
  AppIconTiles* _iconTiles = nullptr;
  std::vector<QAbstractButton*> _bubbleTiles;
  QCheckBox* _expressive = nullptr;
  QLabel* _expressiveSubtitle = nullptr;
  QLabel* _backgroundPreview = nullptr;
  QAbstractButton* _backgroundClose = nullptr;
  QLabel* _backgroundEmpty = nullptr;
  QAbstractButton* _clearBackground = nullptr;
  std::optional<QString> _shownBackground;
  QWidget* _saveCard = nullptr;
  QWidget* _savedThemes = nullptr;
  std::vector<CustomThemeConfig> _shownSavedThemes;
  bool _savedThemesBuilt = false;
  QSlider* _uiScale = nullptr;
  QLabel* _uiScaleBadge = nullptr;
  QLabel* _uiScaleValue = nullptr;
  QLabel* _sampleIcon = nullptr;
  QLabel* _sampleTitle = nullptr;
  QLabel* _sampleText = nullptr;
  QSlider* _corner = nullptr;
  QLabel* _cornerBadge = nullptr;
  QLabel* _cornerValue = nullptr;
  std::vector<QLabel*> _cornerSamples;
  QSlider* _icon = nullptr;
  QLabel* _iconBadge = nullptr;
  QLabel* _iconValue = nullptr;
  QAbstractButton* _iconReset = nullptr;
  QLabel* _iconPreview = nullptr;
  QPointer<GlassOverlay> _saveDialog;
  QPointer<GlassOverlay> _deleteDialog;
};

}  // namespace tamrix
