#pragma once

#include "features/settings/update_card_rules.h"

#include <QPointer>
#include <QWidget>

#include <functional>

class QAbstractButton;
class QHBoxLayout;
class QTimer;

namespace tamrix {

class GlassText;
class UpdateProvider;

// The update row of the settings list: title, the stage subtitle with its thin bar, and the
// compact action chips and the reset button. It repaints on the provider's `changed` only.
class SettingsUpdateCard : public QWidget {
  Q_OBJECT
public:
  struct Actions {
    // A tap on the card outside the buttons (the split view's section, or the main action).
    std::function<void()> onTap;
    std::function<void()> mainAction;
    std::function<void()> reset;
  };

  SettingsUpdateCard(UpdateProvider* provider, Actions actions, QWidget* parent = nullptr);

  const UpdateCardRules::Subtitle& shownSubtitle() const { return _subtitle; }
  const UpdateCardRules::ActionRow& shownActions() const { return _actions; }
  int rebuilds() const { return _rebuilds; }

protected:
  void paintEvent(QPaintEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;

private:
  void _refresh();
  void _runChip(UpdateCardRules::ChipAction action);

  QPointer<UpdateProvider> _provider;
  Actions _callbacks;
  GlassText* _subtitleText;
  QWidget* _bar;
  QHBoxLayout* _row;
  QWidget* _spinner = nullptr;
  UpdateCardRules::Subtitle _subtitle;
  UpdateCardRules::ActionRow _actions;
  bool _first = true;
  int _rebuilds = 0;
};

}  // namespace tamrix
