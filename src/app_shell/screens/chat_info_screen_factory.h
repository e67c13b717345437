#pragma once

#include "features/chat_info/controllers/chat_info_screen_state.h"
#include "features/chat_info/screens/chat_info_screen.h"
#include "navigation/navigation_context.h"

#include <QCoroTask>
#include <QPointer>

#include <functional>
#include <optional>

class QWidget;

namespace tamrix {

class Router;
class PagePorts;
struct NavigatorEntry;

// Where the group photo is picked; the desktop's file dialog unless a test brings its own.
class ChatInfoImagePicker {
public:
  virtual ~ChatInfoImagePicker() = default;
  virtual QCoro::Task<std::optional<QString>> pickImage(QPointer<QWidget> window) = 0;
  // The desktop's open-file dialog over image files.
  static ChatInfoImagePicker& fileDialog();
};

// Builds the chat info screen over a window's services: as the page of a pushed "chat-info"
// route, or in the split view's detail pane. Changes made on the screen refresh the chat list;
// writing to a member leaves every pushed page and opens the chat after the frame.
class ChatInfoScreenFactory {
public:
  struct Options {
    // Leaves the screen (the pushed page's route, the pane's `onClose`).
    std::function<void()> close;
    // Told after the screen changed the chat; none: the chat list refreshes.
    std::function<void()> onChanged;
    double topInset = 0;
    ChatInfoImagePicker* picker = nullptr;  // none: the file dialog
    std::function<NavigationContext()> navigation;
  };

  ChatInfoScreenFactory() = delete;

  static ChatInfoScreen* create(const PagePorts& pages, ChatInfoScreenArgs args, Options options,
                                QWidget* parent = nullptr);
  // The page of a pushed "chat-info" route on `router`; its back button and a pin remove the route.
  static QWidget* pushedPage(const PagePorts& pages, Router& router, const NavigatorEntry& route, QWidget* parent);
};

}  // namespace tamrix
