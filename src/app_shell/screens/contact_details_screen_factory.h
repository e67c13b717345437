#pragma once

#include <QWidget>

namespace tamrix {

class Router;
class PagePorts;
struct NavigatorEntry;

// Builds the contact details page of a pushed "contact-details" route over the window's services.
class ContactDetailsScreenFactory {
public:
  ContactDetailsScreenFactory() = delete;

  static QWidget* pushedPage(const PagePorts& pages, Router& router, const NavigatorEntry& route, QWidget* parent);
};

}  // namespace tamrix
