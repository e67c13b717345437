#pragma once

#include "design/glass_icons.h"
#include "features/settings/backup_flow_controller.h"

#include <QObject>
#include <QPointer>

#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

class GlassGradientButton;
class GlassOutlineButton;
class GlassOverlay;
class GlassTextField;

// Shows the dialog a `BackupFlowController` has open, as glass dialogs over the screen's window,
// and hands the typed values and choices back to it. A new dialog is built whenever the controller
// opens one; while it stays open only its busy state and field messages change. The dialogs that
// ask for a password or run an operation ignore taps outside; the others close as "close" does.
// The controller's wording picks the texts.
class BackupDialogs : public QObject {
  Q_OBJECT
public:
  // Becomes a child of `screen`; the dialogs open over its window.
  BackupDialogs(BackupFlowController* controller, QWidget* screen);
  ~BackupDialogs() override;

  BackupFlowController* controller() const { return _controller; }
  // The dialog on screen, if any.
  GlassOverlay* overlay() const;

protected:
  // Escape cancels a dialog that a tap outside does not close, unless it is busy.
  bool eventFilter(QObject* watched, QEvent* event) override;

private:
  void _sync();
  void _build();
  void _applyBusy();
  QWidget* _eyeButton(std::vector<GlassTextField*> fields);
  GlassTextField* _field(const QString& label, const QString& hint, bool obscure, GlassIcon icon, int maxLength = 0,
                         std::function<std::optional<QString>(const QString&)> validator = {});
  void _show(GlassIcon icon, std::optional<QColor> color, const QString& title, QWidget* content, bool dismissible,
             std::vector<QWidget*> actions);

  QWidget* _createContent();
  QWidget* _createdContent();
  QWidget* _restoreContent();
  QWidget* _listContent();
  QWidget* _cloudCreateContent();
  QWidget* _signInContent();
  QWidget* _pickerContent();
  QWidget* _cloudPasswordContent();

  BackupFlowController* _controller;
  QPointer<QWidget> _screen;
  QPointer<GlassOverlay> _overlay;
  int _shownEpoch = -1;
  // The open dialog's inputs and buttons.
  std::vector<QPointer<GlassTextField>> _fields;
  QPointer<GlassTextField> _password;
  QPointer<GlassTextField> _confirm;
  QPointer<GlassTextField> _comment;
  QPointer<GlassTextField> _cloudPassword;
  QPointer<GlassTextField> _cloudConfirm;
  QPointer<GlassTextField> _slot;
  QPointer<GlassGradientButton> _main;
  QPointer<GlassOutlineButton> _cancel;
  QString _mainLabel;
  QString _busyLabel;
};

}  // namespace tamrix
