#pragma once

#include "features/calls/screens/call_history_screen.h"

namespace tamrix {

class ServiceGraph;
namespace calls {
class CallHistoryManager;
}

// Builds the calls tab over the window's call service and its history.
class CallHistoryScreenFactory {
public:
  CallHistoryScreenFactory() = delete;

  static CallHistoryScreen* create(ServiceGraph& graph, Clock& clock, CallHistoryScreen::Inputs inputs,
                                   CallHistoryScreen::Callbacks callbacks, QWidget* parent);
  // The ports over one history; `startCall` is left to the caller.
  static CallHistoryScreenPorts historyPorts(calls::CallHistoryManager& history);
};

}  // namespace tamrix
