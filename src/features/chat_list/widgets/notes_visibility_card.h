#pragma once

#include <QAbstractButton>

namespace tamrix {

// The live row of the folder mute sheet that shows or hides the notes chat: the notebook at 42 px
// with its halo (and, while the notes are shown, a small crossed-out eye on it), "Скрыть заметки"
// or "Показать заметки" after the current visibility, and the line on how the notes chat behaves.
// It follows the visibility as it changes while the sheet is open; a click, Enter or Space
// activates it.
class NotesVisibilityCard : public QAbstractButton {
  Q_OBJECT
public:
  static constexpr double kAvatarSide = 42;

  explicit NotesVisibilityCard(bool notesVisible, QWidget* parent = nullptr);

  void setNotesVisible(bool visible);
  bool notesVisible() const { return _visible; }
  static QString titleFor(bool notesVisible);
  static QString subtitle();

  QSize sizeHint() const override;
  bool hasHeightForWidth() const override { return true; }
  int heightForWidth(int width) const override;

protected:
  void paintEvent(QPaintEvent* event) override;
  void enterEvent(QEnterEvent* event) override;
  void leaveEvent(QEvent* event) override;

private:
  bool _visible;
  bool _hovered = false;
};

}  // namespace tamrix
