/*
 * Builds the two sections of the add-chat menu and hands them to CompactMenuView, which reports a
 * choice as an int. Each row carries its AddChatEntryAction as that int, and the constructor's
 * connection casts it back for actionSelected().
 */
#include "features/chat_list/widgets/add_chat_entry_content.h"

namespace tamrix {

// Static, so the constructor can call it while the base class is still being initialised.
std::vector<CompactMenuSection> AddChatEntryContent::sectionsFor(int externalSourcesCount) {
  using A = AddChatEntryAction;
  auto row = [](GlassIcon icon, const char* label, A action, std::optional<QString> value = std::nullopt) {
    return CompactMenuRow{icon, QString::fromUtf8(label), std::move(value), std::nullopt, true, int(action)};
  };
  return {
      {QStringLiteral("Локальные"),
       {row(GlassIcon::personAdd, "Индивидуальный", A::direct), row(GlassIcon::switchAccount, "Групповой", A::group),
        row(GlassIcon::stickyNote, "Заметки", A::notes), row(GlassIcon::appGrid, "MiniApps", A::miniApps),
        row(GlassIcon::checklist, "Задачи", A::task), row(GlassIcon::robot, "Мои боты", A::myBots)}},
      {QStringLiteral("Внешние каналы"),
       {row(GlassIcon::cloudDone, "Добавить канал", A::addExternalChannel),
        row(GlassIcon::wifiTethering, "Мои источники", A::myExternalSources,
            externalSourcesCount >= 1 ? std::optional<QString>(QString::number(externalSourcesCount)) : std::nullopt),
        row(GlassIcon::search, "Поиск по источнику", A::searchExternalSource)}},
  };
}

AddChatEntryContent::AddChatEntryContent(int externalSourcesCount, QWidget* parent)
    : CompactMenuView(sectionsFor(externalSourcesCount), QStringLiteral("Компактное меню в стиле списка чатов."), 6,
                      0.78, parent) {
  // The cast relies on the rows holding nothing but AddChatEntryAction values; a row with another
  // number would arrive as a meaningless action.
  connect(this, &CompactMenuView::actionChosen, this,
          [this](int action) { Q_EMIT actionSelected(AddChatEntryAction(action)); });
}

}  // namespace tamrix
