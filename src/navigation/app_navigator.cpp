/*
 * Creates the shared navigator on first use and keeps it afterwards.
 */
#include "navigation/app_navigator.h"

#include "router/router.h"

namespace tamrix {

AppNavigator& AppNavigator::instance() {
  static AppNavigator navigator;
  return navigator;
}

}  // namespace tamrix
