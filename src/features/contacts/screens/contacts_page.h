#pragma once

#include <QCoroTask>
#include <QPointer>
#include <QWidget>

#include <functional>

namespace tamrix {

class Clock;
class ContactsScreen;
class DerureruNavBar;
class LiquidGlassBackground;
class RecentSearchHistory;
class SearchableGlassAppBar;

// The stand-alone `/contacts`: the contacts screen's body under its own searchable glass bar
// ("Контакты", the search over name, slot id and e-mail), over the animated glass background,
// above the navigation bar of the four main tabs. The system back action does not leave it: the
// application goes to the background instead.
class ContactsPage : public QWidget {
  Q_OBJECT
public:
  static constexpr int kNavIndex = 2;

  struct Ports {
    std::function<void(QString location)> go;
    // The call route of a narrow window; none while no call service is registered.
    std::function<void()> openCalls;
    std::function<bool()> isSplit;
    // "moveToBackground" on the lifecycle channel; throws on failure.
    std::function<QCoro::Task<void>()> moveToBackground;
    // The header's account avatar and theme toggle; none leaves the bar without them.
    std::function<QWidget*(QWidget* parent)> headerActions;
    RecentSearchHistory* history = nullptr;
  };

  ContactsPage(Ports ports, Clock& clock, QWidget* parent = nullptr);

  void setBody(ContactsScreen* body);
  ContactsScreen* body() const;
  SearchableGlassAppBar* appBar() const { return _bar; }
  DerureruNavBar* navBar() const { return _nav; }

protected:
  void resizeEvent(QResizeEvent* event) override;
  void keyPressEvent(QKeyEvent* event) override;

private:
  static QCoro::Task<void> _toBackground(std::function<QCoro::Task<void>()> move);
  void _navTapped(int index);

  Ports _ports;
  Clock& _clock;
  LiquidGlassBackground* _background = nullptr;
  SearchableGlassAppBar* _bar = nullptr;
  QPointer<ContactsScreen> _body;
  DerureruNavBar* _nav = nullptr;
};

}  // namespace tamrix
