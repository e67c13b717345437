#pragma once

#include "navigation/navigation_context.h"
#include "router/page_spec.h"

#include <functional>

class QWidget;

namespace tamrix {

class ServiceGraph;

// The local notes page over a window's notes service, chat service and session: the timeline and
// its composer, opening a note's source chat, links and files, the day picker, and forwarding a
// note through the chat picker into any chat.
class NotesLocalPages {
public:
  NotesLocalPages() = delete;

  static QWidget* create(ServiceGraph& graph, const NotesChatPageArgs& args,
                         std::function<NavigationContext()> navigation, std::function<void()> back, QWidget* parent);
};

}  // namespace tamrix
