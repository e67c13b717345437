#pragma once

#include "features/notes/controllers/notes_chat_bootstrap.h"

#include <QWidget>

class QStackedLayout;

namespace tamrix {

class AppButton;
class GlassText;
class NotesBootstrapSpinner;

// The page of "/notes": a small spinner while the notes chat is resolved and opened, or the error
// view with "Назад" and "Повторить", centred on a plain page without a title bar. It shows the
// state it is given and emits the two buttons' intents.
class NotesChatBootstrapScreen : public QWidget {
  Q_OBJECT
public:
  explicit NotesChatBootstrapScreen(QWidget* parent = nullptr);

  void setState(const NotesChatBootstrap::State& state);
  const NotesChatBootstrap::State& state() const { return _state; }

  QWidget* spinner() const;
  AppButton* backButton() const { return _back; }
  AppButton* retryButton() const { return _retry; }

Q_SIGNALS:
  void retryRequested();
  void cancelRequested();

protected:
  void paintEvent(QPaintEvent* event) override;

private:
  NotesChatBootstrap::State _state;
  QStackedLayout* _stack = nullptr;
  NotesBootstrapSpinner* _spinner = nullptr;
  QWidget* _error = nullptr;
  GlassText* _message = nullptr;
  AppButton* _back = nullptr;
  AppButton* _retry = nullptr;
};

}  // namespace tamrix
