#pragma once

#include <QString>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <optional>

namespace tamrix {

class Clock;
class ServiceGraph;

// Builds the embedded contacts screen (the main screen's contacts tab, the split view's contacts
// list) over the window's services.
class ContactsScreenFactory {
public:
  // The split view opens a chosen chat in its detail pane; elsewhere the conversation opens.
  using ChatSelected = std::function<void(int64_t chatId, const QString& title, const std::optional<QString>& avatar)>;

  ContactsScreenFactory() = delete;

  static QWidget* create(ServiceGraph& graph, Clock& clock, double topInset, ChatSelected onChatSelected,
                         QWidget* parent);
};

}  // namespace tamrix
