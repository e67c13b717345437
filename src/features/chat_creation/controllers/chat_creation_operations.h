#pragma once

#include "core/json.h"
#include "features/chat_creation/controllers/create_group_chat_sheet_state.h"
#include "features/chat_creation/controllers/telegram_public_import_sheet_state.h"

#include <QCoroTask>
#include <QPointer>

#include <vector>

namespace tamrix {

class ChatCreationService;
class ContactsService;

// What the chat list hands its creation sheets: the contacts to choose from and the creation
// service's calls that make a direct chat, a group, or an external channel from a public Telegram
// channel (each failing with "Сервер недоступен" once the service is gone); and the toasts it shows
// when a sheet closes with a result.
class ChatCreationOperations {
public:
  // The contact book's list for the pickers; any failure gives an empty list.
  static QCoro::Task<std::vector<Json>> loadContactsForGroup(QPointer<ContactsService> contacts);
  // The service's list into the book now, not throttled (a sync under way is joined): a picker
  // that opens fetches what the service lists. Never fails.
  static QCoro::Task<void> syncContacts(QPointer<ContactsService> contacts);
  static QCoro::Task<int64_t> createDirectChat(QPointer<ChatCreationService> creation, QString slotId);
  static QCoro::Task<int64_t> createGroupChat(QPointer<ChatCreationService> creation, QString title,
                                              CreateGroupChatSelection selection);
  // Nothing is looked up (and nothing fails) for a text that names no public channel.
  static QCoro::Task<std::vector<TelegramChannelCandidate>> resolveCandidates(QPointer<ChatCreationService> creation,
                                                                              QString text);
  static QCoro::Task<TelegramPublicImportResult> importChannel(QPointer<ChatCreationService> creation,
                                                               TelegramPublicImportSheetState::ImportRequest request);
  // The channel import sheet's lookups and import through `creation`.
  static TelegramPublicImportSheetState::Operations channelImport(ChatCreationService* creation);

  static QString directChatToast(const QString& title) { return QStringLiteral("Личный чат \"%1\" готов").arg(title); }
  static QString groupChatToast(const QString& title) { return QStringLiteral("Группа \"%1\" создана!").arg(title); }
  static QString channelToast(const TelegramPublicImportResult& result);
  // What an imported channel opens with beside its id and title: its source, read as text from the
  // result's chat map (`source_type` "telegram" when the map has none, `sync_status` the result's).
  static Json importedChannelExtra(const TelegramPublicImportResult& result);
  static constexpr const char* kImportedChannelType = "external_channel";
};

}  // namespace tamrix
