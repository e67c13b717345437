#pragma once

#include <memory>

class QWidget;

namespace tamrix {

class OwnContactCardService;
class Router;
class ServiceGraph;

// Builds the own profile screen of the settings' `profile` section over the window's services:
// its controller with the session and server ports, and the dialogs, viewer, manager panel,
// clipboard and file manager it opens.
class ProfileScreenFactory {
public:
  ProfileScreenFactory() = delete;

  static QWidget* create(ServiceGraph& graph, Router& router, std::shared_ptr<OwnContactCardService> cards,
                         QWidget* parent);
};

}  // namespace tamrix
