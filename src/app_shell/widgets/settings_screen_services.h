#pragma once

#include "screens/settings/settings_screen.h"

namespace tamrix {

class ProcessServices;
class Router;
class ServiceGraph;
class ServiceRegistry;
class StorageStatsSource;

// What the settings tab reads and calls, bound to the window's services: providers from the
// registry, the session for the account sheet, the REST client for the diagnostics, the host's
// permissions, the router for the rows' routes.
class SettingsScreenServices {
public:
  static SettingsScreen::Services make(ServiceGraph* graph, ProcessServices& services, ServiceRegistry& registry,
                                       Router& router, StorageStatsSource* storage);
  // The storage figures' sources: the active account's media and decrypted-preview caches.
  static StorageStatsSource* makeStorageStats(ProcessServices& services, QObject* parent);
};

}  // namespace tamrix
