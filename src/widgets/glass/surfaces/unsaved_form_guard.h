#pragma once

#include <QCoroTask>
#include <QWidget>

namespace tamrix {

// Holds back leaving a form with unsaved changes until the user confirms it. The screen asks
// `requestLeave()` whenever the user tries to leave; `leaveAllowed()` tells it to close.
class UnsavedFormGuard : public QWidget {
  Q_OBJECT
public:
  struct Texts {
    QString title;
    QString message;
    QString confirmLabel;
    QString cancelLabel;
  };

  UnsavedFormGuard(QWidget* child, Texts texts, QWidget* parent = nullptr);

  void setHasUnsavedChanges(bool unsaved) { _unsaved = unsaved; }
  bool hasUnsavedChanges() const { return _unsaved; }

  // True (and `leaveAllowed()` emitted) when the screen may be left: at once without unsaved
  // changes, else only when the confirmation answers exactly yes.
  QCoro::Task<bool> requestLeave();

Q_SIGNALS:
  void leaveAllowed();

private:
  Texts _texts;
  bool _unsaved = false;
  bool _asking = false;
};

}  // namespace tamrix
