/*
 * Joins the bootstrap controller to its screen: every change of state is pushed to the screen, and
 * the screen's retry and cancel go back to the controller. The work itself is started from the
 * first show, not from the constructor.
 */
#include "features/notes/screens/notes_chat_bootstrap_page.h"

#include "features/notes/screens/notes_chat_bootstrap_screen.h"

#include <QPointer>
#include <QTimer>
#include <QVBoxLayout>

namespace tamrix {

NotesChatBootstrapPage::NotesChatBootstrapPage(NotesChatBootstrap::Ports ports, QWidget* parent)
    : QWidget(parent),
      _controller(new NotesChatBootstrap(std::move(ports), this)),
      _screen(new NotesChatBootstrapScreen(this)) {
  setObjectName(QStringLiteral("NotesChatBootstrapScreen"));
  auto* layout = new QVBoxLayout(this);
  layout->setContentsMargins(0, 0, 0, 0);
  layout->addWidget(_screen);
  connect(_controller, &NotesChatBootstrap::changed, _screen, [this] { _screen->setState(_controller->state()); });
  connect(_screen, &NotesChatBootstrapScreen::retryRequested, _controller, &NotesChatBootstrap::retry);
  connect(_screen, &NotesChatBootstrapScreen::cancelRequested, _controller, &NotesChatBootstrap::cancel);
  // Connecting delivers no earlier change, so the state held now is handed over by hand.
  _screen->setState(_controller->state());
}

void NotesChatBootstrapPage::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // A page hidden and shown again must not start the bootstrap a second time.
  if (_started) return;
  _started = true;
  // After the first frame: the route's change of page is not held up by the resolution.
  QPointer<NotesChatBootstrap> controller(_controller);
  // Runs once control is back in the event loop, and not at all if the controller is destroyed
  // before that.
  QTimer::singleShot(0, _controller, [controller] {
    if (controller) controller->start();
  });
}

}  // namespace tamrix
