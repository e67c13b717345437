#pragma once

#include <QObject>
#include <QString>

#include <functional>
#include <optional>

namespace tamrix {

class Clock;
namespace platform {
class HostChannel;
}

// The commands of the application menu, which the host sends on "menu_actions", turned into
// navigation: "new_chat", "search" and "settings". The same command again within 400 ms is one
// press. The handler is installed once; later `initialize` calls only swap the navigation.
class NativeMenuActionsService {
public:
  static constexpr const char* kChannel = "menu_actions";
  static constexpr const char* kMethod = "menuItemSelected";
  static constexpr int64_t kRepeatWindowMs = 400;
  // Goes to a location of the router; a location it cannot serve throws.
  using Navigate = std::function<void(const QString& location)>;

  NativeMenuActionsService(platform::HostChannel& host, Clock& clock);

  void initialize(Navigate navigate);
  bool handlerInstalled() const { return _installed; }

  // The route of a menu command; none for an unknown one.
  static std::optional<QString> routeFor(const QString& id);
  // What the handler does with one call of the host.
  void handle(const QString& method, const QVariant& arguments);

private:
  platform::HostChannel& _host;
  Clock& _clock;
  Navigate _navigate;
  bool _installed = false;
  std::optional<QString> _lastId;
  int64_t _lastAtMs = 0;
};

}  // namespace tamrix
