#pragma once

#include "core/json.h"
#include "features/chat_creation/controllers/chat_participant_entry.h"
#include "features/chat_creation/controllers/sheet_contacts_load.h"

#include <QCoroTask>
#include <QObject>
#include <QStringList>

#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

struct CreateDirectChatResult {
  int64_t chatId = 0;
  QString title;
};

// The direct chat sheet without its widgets: the contacts load with its retry, one contact chosen
// in the picker, and "Открыть чат" asking the owner for the chat. Answers that arrive after the
// sheet closed are dropped.
class CreateDirectChatSheetState : public QObject {
  Q_OBJECT
public:
  struct Operations {
    std::function<QCoro::Task<std::vector<Json>>()> loadContacts;
    // The direct chat with that account id; fails with the text to show.
    std::function<QCoro::Task<int64_t>(QString slotId)> createDirectChat;
    // Fetches the contacts the service lists (none: the local book only); `loadContacts` runs
    // again once it ends.
    std::function<QCoro::Task<void>()> syncContacts{};
  };

  explicit CreateDirectChatSheetState(Operations operations, QObject* parent = nullptr);

  // Starts the first contacts load.
  void start();
  QCoro::Task<void> loadContacts() { return _contacts.load(); }

  const SheetContactsLoad& contacts() const { return _contacts; }
  const std::vector<ChatParticipantEntry>& entries() const { return _contacts.entries(); }
  const QStringList& selectedIds() const { return _selectedIds; }
  void setSelectedIds(QStringList ids);
  bool isLoadingContacts() const { return _contacts.isLoading(); }
  bool isSubmitting() const { return _isSubmitting; }
  const std::optional<QString>& loadError() const { return _contacts.loadError(); }
  const std::optional<QString>& submitError() const { return _submitError; }

  bool canSubmit() const { return _selectedIds.size() == 1 && !_isSubmitting; }
  bool pickerEnabled() const { return !_isSubmitting && (!entries().empty() || !isLoadingContacts()); }
  QString emptyText() const { return _contacts.emptyText(QStringLiteral("Нет контактов для создания личного чата.")); }
  // The line over the picker while a load runs.
  std::optional<QString> loadingLine() const { return _contacts.loadingLine(); }

  QCoro::Task<void> submit();
  // "Отмена" or a dismissal: finishes without a result; later answers change nothing.
  void cancel();
  bool isClosed() const { return _closed; }

  static QString heading() { return QStringLiteral("Собеседник"); }
  static QString searchHint() { return QStringLiteral("Поиск по имени или slot"); }
  static QString noResultsText() { return QStringLiteral("Ничего не найдено."); }
  static QString infoText() { return QStringLiteral("Выберите одного пользователя. Поиск работает по имени и slot."); }

Q_SIGNALS:
  void changed();
  void finished(std::optional<CreateDirectChatResult> result);

private:
  Operations _operations;
  SheetContactsLoad _contacts;
  QStringList _selectedIds;
  bool _isSubmitting = false;
  std::optional<QString> _submitError;
  bool _closed = false;
};

}  // namespace tamrix
