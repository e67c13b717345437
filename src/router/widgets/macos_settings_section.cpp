/*
 * Wraps a main screen widget for a settings route: the route's page is rewritten into a main
 * screen page, both at construction and when new values arrive.
 */
#include "router/widgets/macos_settings_section.h"

#include "router/route_pages.h"

#include <QVBoxLayout>

namespace tamrix {

PageSpec MacOsSettingsSection::mainScreenPage(const PageSpec& page) {
  // Starting from a copy keeps the page key and transition.
  PageSpec main = page;
  main.screen = ScreenKind::main;
  main.settingsSection.clear();
  // Reads the section from the original page, as the copy's is already cleared.
  main.args = RoutePages::settingsMainScreenArgs(page.settingsSection);
  return main;
}

MacOsSettingsSection::MacOsSettingsSection(const PageSpec& page, const MainScreenFactory& mainScreen, QWidget* parent)
    : QWidget(parent), _settingsSection(page.settingsSection), _standaloneScreen(page.screen) {
  setObjectName(QStringLiteral("MacOsSettingsSection"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  _mainScreen = mainScreen(mainScreenPage(page), this);
  layout->addWidget(_mainScreen);
}

void MacOsSettingsSection::setPageSpec(const PageSpec& page) {
  _settingsSection = page.settingsSection;
  _standaloneScreen = page.screen;
  // A main screen that is not a RoutedPage keeps its first values.
  if (auto* routed = dynamic_cast<RoutedPage*>(_mainScreen)) routed->setPageSpec(mainScreenPage(page));
}

}  // namespace tamrix
