#pragma once

#include "router/page_spec.h"

#include <memory>

class QWidget;

namespace tamrix {

class AuthProvider;
class OwnContactCardSource;
class Router;

// What the `/my-qr` page is built from.
struct MyQrPageServices {
  Router& router;
  std::shared_ptr<OwnContactCardSource> cards;
  AuthProvider* auth = nullptr;  // the name follows the signed-in user's profile; none without one
};

// The page factory's share for `/my-qr`: the own QR screen for the page's account, whose back
// button pops the route. Null for any other screen.
QWidget* createMyQrPage(const PageSpec& page, QWidget* parent, MyQrPageServices& services);

}  // namespace tamrix
