#pragma once

#include <QObject>
#include <QPointer>

namespace tamrix {

class SearchableGlassAppBar;

// Lets a screen close its search bar from outside (on Back, or when it clears its filters) and
// ask whether it is open. Linked to at most one bar, which attaches itself.
class GlassSearchController : public QObject {
  Q_OBJECT
public:
  using QObject::QObject;
  ~GlassSearchController() override;

  bool isSearching() const;
  // Closes the attached bar's search as its back button does, then notifies.
  void closeSearch();
  bool isAttached() const { return _bar != nullptr; }

Q_SIGNALS:
  void changed();

private:
  friend class SearchableGlassAppBar;
  void _attach(SearchableGlassAppBar* bar) { _bar = bar; }
  void _detach(SearchableGlassAppBar* bar) {
    if (_bar == bar) _bar = nullptr;
  }

  QPointer<SearchableGlassAppBar> _bar;
};

}  // namespace tamrix
