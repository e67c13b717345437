/*
 * Forwards to the attached bar, answers false without one, and emits `changed` on every close
 * request, attached or not.
 */
#include "widgets/app_bar/glass_search_controller.h"

#include "widgets/app_bar/searchable_glass_app_bar.h"

namespace tamrix {

GlassSearchController::~GlassSearchController() { _bar = nullptr; }

bool GlassSearchController::isSearching() const { return _bar && _bar->isSearching(); }

void GlassSearchController::closeSearch() {
  if (_bar) _bar->closeSearch();
  Q_EMIT changed();
}

}  // namespace tamrix
