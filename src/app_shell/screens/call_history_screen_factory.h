#pragma once

#include "features/calls/screens/call_screen.h"
#include "features/calls/screens/history/call_history_screen.h"

namespace tamrix {

class PagePorts;
namespace calls {
class CallHistoryManager;
}

// Builds the call screen over the window's call service and its history: the calls tab of the
// main screen and the page of `/call`.
class CallHistoryScreenFactory {
public:
  CallHistoryScreenFactory() = delete;

  // The calls tab: the history, or a video call's side; the split view's calls list
  // (`CallScreenController::Form::listPane`): the history only.
  static CallScreen* create(const PagePorts& pages, Clock& clock, CallHistoryScreen::Inputs inputs,
                            CallHistoryScreen::Callbacks callbacks, QWidget* parent,
                            CallScreenController::Form form = CallScreenController::Form::embedded);
  // The page of `/call`; `routeArgs` is the route's extra map (or null). `router` holds the
  // page's own router ports (location, go, back, background), the rest from the window's pages.
  static CallScreen* createStandalone(const PagePorts& pages, Clock& clock, Json routeArgs,
                                      CallScreenController::Ports router, CallScreen::Options options, QWidget* parent);
  // The ports over one history; `startCall` is left to the caller.
  static CallHistoryScreenPorts historyPorts(calls::CallHistoryManager& history);
  // A row's call through the call screen's port.
  static void startCall(CallScreenPort* calls, const CallHistoryCallRequest& request);
};

}  // namespace tamrix
