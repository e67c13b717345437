#pragma once

#include <QPointer>
#include <QWidget>

#include <functional>
#include <memory>

namespace tamrix {

class OwnContactCardService;
class Router;
class PagePorts;

// Builds the own profile screen of the settings' `profile` section over the window's services:
// its controller with the session and server ports, and the dialogs, viewer, manager panel,
// clipboard and file manager it opens.
class ProfileScreenFactory {
public:
  ProfileScreenFactory() = delete;

  // `openScanner` opens the QR scanner over the window the screen is in ("Сканировать").
  static QWidget* create(const PagePorts& pages, Router& router, std::shared_ptr<OwnContactCardService> cards,
                         QWidget* parent, std::function<void(QPointer<QWidget> window)> openScanner = {});
};

}  // namespace tamrix
