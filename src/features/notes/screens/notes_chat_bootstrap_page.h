#pragma once

#include "features/notes/controllers/notes_chat_bootstrap.h"

#include <QWidget>

namespace tamrix {

class NotesChatBootstrapScreen;

// "/notes" as the router shows it: the bootstrap's controller and its screen, started once the page
// has been drawn.
class NotesChatBootstrapPage : public QWidget {
  Q_OBJECT
public:
  NotesChatBootstrapPage(NotesChatBootstrap::Ports ports, QWidget* parent = nullptr);

  NotesChatBootstrap& controller() const { return *_controller; }
  NotesChatBootstrapScreen& screen() const { return *_screen; }

protected:
  void showEvent(QShowEvent* event) override;

private:
  NotesChatBootstrap* _controller;
  NotesChatBootstrapScreen* _screen;
  bool _started = false;
};

}  // namespace tamrix
