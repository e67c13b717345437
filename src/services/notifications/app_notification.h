#pragma once

#include <QString>

#include <chrono>
#include <functional>
#include <optional>

namespace tamrix {

// Kinds of toast: colour, icon and default duration.
enum class AppNotifyType { success, error, warning, info, loading };

QString toString(AppNotifyType type);

// One toast. Two toasts are told apart by identity, never by their fields, so the queue hands
// them around as shared pointers.
struct AppNotification {
  QString message;
  AppNotifyType type = AppNotifyType::info;
  std::chrono::milliseconds duration{3000};
  std::optional<QString> actionLabel;
  std::function<void()> action;
};

}  // namespace tamrix
