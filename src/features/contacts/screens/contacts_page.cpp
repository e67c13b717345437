/*
 * Frames a contacts screen as a page: search bar on top, the screen in the middle, navigation bar
 * at the bottom, with a background behind them. Construction makes only the background and the
 * navigation bar; `setBody` must follow to complete the column. Search edits go from the bar to
 * the body's controller, while tab taps and the back key leave through `Ports`, where an empty
 * function makes its action do nothing.
 */
#include "features/contacts/screens/contacts_page.h"

#include "features/contacts/screens/contacts_screen.h"
#include "logging/logger.h"
#include "widgets/app_bar/derureru_nav_bar.h"
#include "widgets/app_bar/searchable_glass_app_bar.h"
#include "widgets/glass/liquid_glass_background.h"

#include <QKeyEvent>
#include <QResizeEvent>
#include <QVBoxLayout>

#include <exception>

namespace tamrix {

ContactsPage::ContactsPage(Ports ports, Clock& clock, QWidget* parent)
    : QWidget(parent), _ports(std::move(ports)), _clock(clock) {
  setObjectName(QStringLiteral("contacts_page"));
  setFocusPolicy(Qt::StrongFocus);
  _background = new LiquidGlassBackground(this);
  _background->lower();
  auto* column = new QVBoxLayout(this);
  column->setContentsMargins(0, 0, 0, 12);
  column->setSpacing(0);
  // Joins the column only in `setBody`, as the last item; added here it would end up above the bar
  // and the body.
  _nav = new DerureruNavBar(kNavIndex, [this](int index) { _navTapped(index); });
  _nav->setObjectName(QStringLiteral("contacts_nav_bar"));
}

ContactsScreen* ContactsPage::body() const { return _body.data(); }

void ContactsPage::setBody(ContactsScreen* body) {
  _body = body;
  auto* column = static_cast<QVBoxLayout*>(layout());
  SearchableGlassAppBar::Config config;
  config.title = QStringLiteral("Контакты");
  config.searchHint = QStringLiteral("Имя, ID, слот...");
  config.historyKey = QStringLiteral("contacts_search");
  if (_ports.headerActions)
    if (QWidget* actions = _ports.headerActions(this)) config.actions.push_back(actions);
  // The bar's callbacks hold the body weakly, so an edit after the body is destroyed does nothing.
  QPointer<ContactsScreen> shown(body);
  config.onSearchChanged = [shown](const QString& text) {
    if (shown && shown->controller()) shown->controller()->searchTextEdited(text);
  };
  config.onSearchClosed = [shown] {
    if (shown && shown->controller()) shown->controller()->searchCleared();
  };
  if (body && body->controller() && !body->controller()->searchText().isEmpty())
    config.searchQuery = body->controller()->searchText();
  _bar = new SearchableGlassAppBar(config, _ports.history, _clock, this);
  _bar->setObjectName(QStringLiteral("contacts_app_bar"));
  column->addWidget(_bar);
  if (body) {
    body->setParent(this);
    column->addWidget(body, 1);
  }
  column->addWidget(_nav, 0, Qt::AlignHCenter);
}

void ContactsPage::resizeEvent(QResizeEvent* event) {
  QWidget::resizeEvent(event);
  // The background is outside the layout, so its size has to follow the page's by hand.
  _background->setGeometry(rect());
  _nav->setWindowWidth(event->size().width());
}

void ContactsPage::_navTapped(int index) {
  const bool split = _ports.isSplit && _ports.isSplit();
  if (ContactsScreenController::navigatesToCall(kNavIndex, index, split)) {
    // A call tab without `openCalls` still ends here rather than falling through to a route.
    if (_ports.openCalls) _ports.openCalls();
    return;
  }
  const QString target = ContactsScreenController::navigationTarget(kNavIndex, index, split);
  if (!target.isEmpty() && _ports.go) _ports.go(target);
}

void ContactsPage::keyPressEvent(QKeyEvent* event) {
  // The system back action keeps the page and sends the application to the background.
  if (event->key() == Qt::Key_Back || (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier)) {
    // QWidget's handler ignores the key, so it travels on to the parents instead of sending the
    // application away during a search.
    if (_bar && _bar->isSearching()) return QWidget::keyPressEvent(event);
    event->accept();
    if (_ports.moveToBackground) _toBackground(_ports.moveToBackground);
    return;
  }
  QWidget::keyPressEvent(event);
}

// Static and given the function by value, so the coroutine needs nothing from the page during its
// wait. The caller drops the task, so a failure has to be caught and logged here.
QCoro::Task<void> ContactsPage::_toBackground(std::function<QCoro::Task<void>()> move) {
  try {
    auto moving = move();
    co_await moving;
  } catch (const std::exception& e) {
    AppLogger::instance().w(QStringLiteral("⚠️ moveToBackground failed: ") + QString::fromUtf8(e.what()));
  } catch (...) {
    AppLogger::instance().w(QStringLiteral("⚠️ moveToBackground failed: неизвестная ошибка"));
  }
}

}  // namespace tamrix
