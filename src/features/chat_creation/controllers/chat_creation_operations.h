#pragma once

#include "core/json.h"
#include "features/chat_creation/controllers/create_group_chat_sheet_state.h"
#include "features/chat_creation/controllers/telegram_public_import_sheet_state.h"

#include <QCoroTask>
#include <QPointer>

#include <vector>

namespace tamrix {

class ApiService;
class ContactsService;

// What the chat list hands its creation sheets: the contacts to choose from and the server calls
// that make a direct chat, a group, or an external channel from a public Telegram channel; and the
// toasts it shows when a sheet closes with a result.
class ChatCreationOperations {
public:
  // The contact book's list for the pickers; any failure gives an empty list.
  static QCoro::Task<std::vector<Json>> loadContactsForGroup(QPointer<ContactsService> contacts);
  // The service's list into the book now, not throttled (a sync under way is joined): a picker
  // that opens fetches what the service lists. Never fails.
  static QCoro::Task<void> syncContacts(QPointer<ContactsService> contacts);
  // POST /chat {"type":"direct","member_slot_ids":[slot]}; fails with "Сервер вернул некорректный
  // id чата" when the answer carries no id.
  static QCoro::Task<int64_t> createDirectChat(QPointer<ApiService> api, QString slotId);
  static QCoro::Task<int64_t> createGroupChat(QPointer<ApiService> api, QString title,
                                              CreateGroupChatSelection selection);
  // POST /chat/telegram/resolve for what the text names; no request for an empty query, an invite
  // link or a reference that is no public channel.
  static QCoro::Task<std::vector<TelegramChannelCandidate>> resolveCandidates(QPointer<ApiService> api, QString text);
  static QCoro::Task<TelegramPublicImportResult> importChannel(QPointer<ApiService> api,
                                                               TelegramPublicImportSheetState::ImportRequest request);
  // The channel import sheet's lookups and import over `api`.
  static TelegramPublicImportSheetState::Operations channelImport(ApiService* api);

  static QString directChatToast(const QString& title) { return QStringLiteral("Личный чат \"%1\" готов").arg(title); }
  static QString groupChatToast(const QString& title) { return QStringLiteral("Группа \"%1\" создана!").arg(title); }
  static QString channelToast(const TelegramPublicImportResult& result);
  // What an imported channel opens with beside its id and title: its source, read as text from the
  // result's chat map (`source_type` "telegram" when the map has none, `sync_status` the result's).
  static Json importedChannelExtra(const TelegramPublicImportResult& result);
  static constexpr const char* kImportedChannelType = "external_channel";
  // The chat id of an answer: an integer, or text holding one.
  static std::optional<int64_t> chatIdOf(const Json& value);
};

}  // namespace tamrix
