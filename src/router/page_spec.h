#pragma once

#include "core/json.h"
#include "models/chat_open_request.h"

#include <QString>

#include <cstdint>
#include <optional>
#include <variant>
#include <vector>

namespace tamrix {

// The routes of the window, in the order in which the table declares them.
enum class RouteId {
  splash,
  login,
  accountAccess,
  main,
  onboarding,
  deviceLinkNew,
  deviceLinkScan,
  home,
  settings,
  myBots,
  botProfile,
  oemSetup,
  settingsAccounts,
  server,
  devices,
  settingsE2e,
  settingsInterface,
  settingsCallsSecurity,
  settingsQuic,
  settingsMiniApps,
  profile,
  contacts,
  notes,
  notesLocal,
  myQr,
  myQrCode,
  call,
  tasksCalendar,
  chat,
};

// What a page shows. Screens of later features are built by the page factory that knows them; until
// then the page host shows the shell's empty page for them.
enum class ScreenKind {
  splash,
  login,
  accountAccess,
  main,
  onboardingWizard,
  deviceLinkNewDevice,
  deviceLinkScan,
  myBots,
  botProfile,
  oemSetup,
  settingsAccounts,
  serverSelect,
  devices,
  e2eEncryptionSettings,
  interfaceSettings,
  callSecuritySettings,
  quicSettings,
  miniAppsManage,
  contacts,
  notesChatBootstrap,
  notesChat,
  myQrCode,
  call,
  tasksCalendar,
  chatList,
  chatConversation,
  routerError,
};

// The screen's class name, for object names and log lines.
const char* screenKindName(ScreenKind kind);

// How a page enters and leaves: the fade page, the slide-from-right page, the glass page, a page
// without transition, and the router's default page.
enum class PageTransitionKind { fade, slideFromRight, liquidGlass, none, platformDefault };

struct NoPageArgs {
  bool operator==(const NoPageArgs&) const = default;
};

struct SplashPageArgs {
  bool accountSwitch = false;
  bool operator==(const SplashPageArgs&) const = default;
};

struct AccountAccessPageArgs {
  std::optional<QString> reason;
  bool operator==(const AccountAccessPageArgs&) const = default;
};

// Inputs of the main screen: `/`, the settings pages and the settings section frames.
struct MainScreenArgs {
  int64_t tab = 0;
  std::optional<int64_t> chatId;
  std::optional<QString> section;
  std::optional<QString> title;
  std::optional<QString> type;
  std::optional<QString> scrollTo;
  Json extra;  // the text-keyed extra map, or null
  // The conversation the split view's pane opens, when the program asked for it by itself.
  std::optional<ChatOpenRequest> chat;
  bool operator==(const MainScreenArgs&) const = default;
};

struct OnboardingPageArgs {
  bool isAddingAccount = false;
  bool operator==(const OnboardingPageArgs&) const = default;
};

struct DeviceLinkScanPageArgs {
  std::optional<QString> initialQr;
  bool operator==(const DeviceLinkScanPageArgs&) const = default;
};

struct BotProfilePageArgs {
  QString username;
  bool operator==(const BotProfilePageArgs&) const = default;
};

struct OemSetupPageArgs {
  QString source;
  bool operator==(const OemSetupPageArgs&) const = default;
};

struct NotesChatPageArgs {
  std::optional<QString> search;
  bool operator==(const NotesChatPageArgs&) const = default;
};

struct MyQrPageArgs {
  QString accountId;
  bool operator==(const MyQrPageArgs&) const = default;
};

struct CallPageArgs {
  Json extra;  // the text-keyed extra map, or null
  bool operator==(const CallPageArgs&) const = default;
};

struct RouterErrorArgs {
  QString message;
  bool operator==(const RouterErrorArgs&) const = default;
};

using PageArgs = std::variant<NoPageArgs, SplashPageArgs, AccountAccessPageArgs, MainScreenArgs, OnboardingPageArgs,
                              DeviceLinkScanPageArgs, BotProfilePageArgs, OemSetupPageArgs, NotesChatPageArgs,
                              MyQrPageArgs, CallPageArgs, ChatOpenRequest, RouterErrorArgs>;

// One page of the router: what it shows, with which values, how it moves and by which key it is kept.
// Two pages with the same key are the same page: the host keeps its widget and hands it the new values.
struct PageSpec {
  std::optional<RouteId> route;  // none for the error page
  ScreenKind screen = ScreenKind::routerError;
  // The settings section whose frame wraps the screen (the main screen on the settings tab), or empty.
  QString settingsSection;
  PageTransitionKind transition = PageTransitionKind::none;
  QString pageKey;
  PageArgs args;

  template <typename T>
  const T* argsAs() const {
    return std::get_if<T>(&args);
  }
  bool operator==(const PageSpec&) const = default;
};

}  // namespace tamrix
