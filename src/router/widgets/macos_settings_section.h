#pragma once

#include "router/page_spec.h"
#include "router/widgets/routed_page.h"

#include <QWidget>

#include <functional>

namespace tamrix {

// The body of the settings routes on the desktop: the main screen on the settings tab with the
// route's section (in split layout the section opens in the detail pane). The section's stand-alone
// screen is carried along but not shown.
class MacOsSettingsSection : public QWidget, public RoutedPage {
  Q_OBJECT
public:
  using MainScreenFactory = std::function<QWidget*(const PageSpec& mainScreenPage, QWidget* parent)>;

  MacOsSettingsSection(const PageSpec& page, const MainScreenFactory& mainScreen, QWidget* parent = nullptr);

  const QString& settingsSection() const { return _settingsSection; }
  ScreenKind standaloneScreen() const { return _standaloneScreen; }
  QWidget* mainScreen() const { return _mainScreen; }
  void setPageSpec(const PageSpec& page) override;

  // The main-screen page that the section shows: tab 3 with the section, nothing else set.
  static PageSpec mainScreenPage(const PageSpec& page);

private:
  QString _settingsSection;
  ScreenKind _standaloneScreen;
  QWidget* _mainScreen = nullptr;
};

}  // namespace tamrix
