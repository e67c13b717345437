#pragma once

#include "router/page_spec.h"
#include "router/route_transitions.h"
#include "router/router.h"

#include <QColor>
#include <QHash>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QStringList>

#include <functional>

class QStackedWidget;
class QVariantAnimation;
class QWidget;

namespace tamrix {

class PageTransitionLayer;

// Shows the router's pages in the window's page stack. Every routed page has one widget, kept while
// its page key stays on the stack (covered pages keep their state) and handed new values in place.
// A change of the top page runs the page's transition, forward when a page comes on top, backwards
// when the top page leaves; with reduced motion the transitions fall back to plain fades.
class AppPageHost : public QObject {
  Q_OBJECT
public:
  // Builds the widget of a screen; null for a screen it does not know, which then shows the shell's
  // empty page. The main screen's factory also serves the settings section frames.
  using PageFactory = std::function<QWidget*(const PageSpec& page, QWidget* parent)>;

  // Builds the widget of a pageless route (`Router::pushPageless`) from its entry: its key, name
  // and the values in its `extra`.
  using PagelessFactory = std::function<QWidget*(const NavigatorEntry& route, QWidget* parent)>;

  AppPageHost(Router& router, QStackedWidget* stack, PageFactory factory = {}, QObject* parent = nullptr);
  ~AppPageHost() override;

  // Pageless routes of `name` are shown as a page above the routed pages, built by `factory` and
  // entering with `transition`. Pageless routes of a name without a factory (the viewers, which
  // show themselves over the window) leave the pages as they are.
  void setPagelessFactory(const QString& name, PagelessFactory factory,
                          PageTransitionKind transition = PageTransitionKind::slideFromRight);

  void setReducedMotion(bool reduced) { _reducedMotion = reduced; }
  bool reducedMotion() const { return _reducedMotion; }

  QWidget* pageWidget(const QString& pageKey) const { return _widgets.value(pageKey); }
  QWidget* currentPage() const;
  QStringList pageKeys() const { return _order; }

  bool isTransitionRunning() const;
  int transitionDurationMs() const { return _durationMs; }
  PageTransitionLayer* transitionLayer() const { return _layer.data(); }
  // Shows the transition at `progress` (0..1) without waiting for the clock (tests and screenshots).
  void seekTransition(double progress);
  void finishTransition();

Q_SIGNALS:
  void transitionFinished();

private:
  struct Transition {
    bool reverse = false;
    PageTransitionKind upperKind = PageTransitionKind::none;
    PageTransitionKind lowerKind = PageTransitionKind::none;
  };

  void _sync();
  QWidget* _createPage(const PageSpec& page);
  void _applyProgress(double progress);
  // `under`: an opaque colour the page is taken over; invalid keeps the page's transparency.
  QPixmap _snapshot(QWidget* page, const QColor& under = QColor()) const;

  Router& _router;
  QPointer<QStackedWidget> _stack;
  PageFactory _factory;
  struct Pageless {
    PagelessFactory build;
    PageTransitionKind transition = PageTransitionKind::slideFromRight;
  };
  QHash<QString, Pageless> _pageless;
  QHash<QString, QWidget*> _widgets;
  QHash<QString, PageSpec> _specs;
  QStringList _order;
  bool _reducedMotion = false;
  QPointer<PageTransitionLayer> _layer;  // a child of the stack, which may go first
  QVariantAnimation* _animation = nullptr;
  Transition _transition;
  int _durationMs = 0;
};

}  // namespace tamrix
