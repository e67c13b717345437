#pragma once

#include "features/chat_list/widgets/compact_menu_view.h"

namespace tamrix {

// What the add-chat menu offers, in the order of its entries.
enum class AddChatEntryAction {
  direct,
  group,
  notes,
  miniApps,
  task,
  myBots,
  addExternalChannel,
  myExternalSources,
  searchExternalSource,
};

// The add-chat menu: "Локальные" and "Внешние каналы". It only reports the chosen entry; the
// chat list screen closes the menu and carries the action out.
class AddChatEntryContent : public CompactMenuView {
  Q_OBJECT
public:
  explicit AddChatEntryContent(int externalSourcesCount, QWidget* parent = nullptr);

  static std::vector<CompactMenuSection> sectionsFor(int externalSourcesCount);

Q_SIGNALS:
  void actionSelected(tamrix::AddChatEntryAction action);
};

}  // namespace tamrix
