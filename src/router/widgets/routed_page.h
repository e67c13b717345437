#pragma once

#include "router/page_spec.h"

namespace tamrix {

// A page widget that takes new values in place: the router keeps a page across locations with the
// same page key (the main screen across `/?tab=…`) and hands it the values of the new location.
class RoutedPage {
public:
  virtual ~RoutedPage() = default;
  virtual void setPageSpec(const PageSpec& page) = 0;
};

}  // namespace tamrix
