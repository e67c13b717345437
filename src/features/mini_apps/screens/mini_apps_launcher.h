#pragma once

#include "features/mini_apps/controllers/mini_app_bridge.h"
#include "features/mini_apps/data/mini_app_launch_session.h"

#include <QCoroTask>
#include <QPointer>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>

class QWidget;

namespace tamrix {

class GlassOverlay;
class MiniAppsApi;
class VoicePersonaService;

// Opens the mini app catalog as a bottom sheet over a window, for one chat or for the account.
class MiniAppsLauncher {
public:
  MiniAppsLauncher() = delete;

  // Pushes the container for a launch once the sheet has closed (not awaited).
  using OpenContainer = std::function<void(MiniAppLaunchSession)>;

  // Shows the sheet without waiting; the list request starts at once.
  static GlassOverlay* open(QWidget* window, std::shared_ptr<MiniAppsApi> api, std::optional<int64_t> chatId,
                            OpenContainer openContainer);
  // The container of one launch over the whole window, as a page of its own until it asks to
  // close; the network manager lives as long as it does.
  static GlassOverlay* openContainer(QWidget* window, MiniAppLaunchSession session, QString publicBaseUrl,
                                     VoicePersonaService* voicePersona);
  // Completes when the sheet has closed.
  static QCoro::Task<void> show(QPointer<QWidget> window, std::shared_ptr<MiniAppsApi> api,
                                std::optional<int64_t> chatId, OpenContainer openContainer);
};

}  // namespace tamrix
