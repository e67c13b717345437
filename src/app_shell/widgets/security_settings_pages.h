#pragma once

#include <functional>

class QWidget;

namespace tamrix {

class ProcessServices;
class ServiceGraph;
class ServiceRegistry;

// The two security settings screens over the window's services: stand-alone pages with a back
// action, or embedded in the split view's settings pane (no back action).
struct SecuritySettingsServices {
  ProcessServices& process;
  ServiceRegistry& registry;
  ServiceGraph* graph = nullptr;  // none before the session's graph exists
  // Opens the QUIC settings from the call security screen.
  std::function<void()> openQuicSettings;
};

QWidget* createE2eSettingsScreen(const SecuritySettingsServices& services, bool embedded, std::function<void()> onBack,
                                 QWidget* parent);
// None when nothing answers for the call security settings.
QWidget* createCallSecurityScreen(const SecuritySettingsServices& services, bool embedded, std::function<void()> onBack,
                                  QWidget* parent);

}  // namespace tamrix
