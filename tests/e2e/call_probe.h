#pragma once

// What a call test reads of and does to the calls of the program instance in its own process: the
// floating call window a voice call shows, its buttons, and how often the call began to ring.

#include "calls/core/call_service.h"
#include "e2e/program_instance.h"
#include "services/call_events/call_phase.h"
#include "widgets/call_panel/call_panel_window.h"

#include <QAbstractButton>
#include <QApplication>
#include <QTest>

#include <memory>
#include <string>

namespace tamrix::testing::e2e {

// The floating call window a voice call shows, if shown.
inline CallPanelWindow* shownPanel() {
  for (QWidget* top : QApplication::topLevelWidgets())
    if (auto* panel = qobject_cast<CallPanelWindow*>(top); panel && panel->isVisible()) return panel;
  return nullptr;
}

// Clicks the call window's button captioned `caption`; empty, or why not.
inline std::string pressOnPanel(const QString& caption) {
  CallPanelWindow* panel = shownPanel();
  if (!panel) return "no call window on screen";
  for (QAbstractButton* button : panel->findChildren<QAbstractButton*>()) {
    if (button->text() != caption || !button->isVisible() || !button->isEnabled()) continue;
    QTest::mouseClick(button, Qt::LeftButton, {}, button->rect().center());
    return {};
  }
  return "no call window button \"" + caption.toStdString() + "\"";
}

// How often this process's call began to ring (each entry into ringingIn), once `countRings`
// follows the instance's call; a window that runs no call engine never rings.
inline int ringsSeen = 0;
inline void countRings(ProgramInstance& instance) {
  if (!instance.graph().hasCallService()) return;
  CallService& calls = instance.graph().calls();
  auto last = std::make_shared<CallPhase>(calls.state().phase);
  QObject::connect(&calls, &CallService::statusChanged, &calls, [&calls, last](const CallStatusUi&) {
    const CallPhase now = calls.state().phase;
    if (now == CallPhase::ringingIn && *last != CallPhase::ringingIn) ++ringsSeen;
    *last = now;
  });
}

}  // namespace tamrix::testing::e2e
