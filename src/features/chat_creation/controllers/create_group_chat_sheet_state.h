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

class RecentSearchHistory;

struct CreateGroupChatSelection {
  QStringList memberSlotIds;       // trimmed, upper-cased, without repeats, in the order chosen
  std::vector<int64_t> memberIds;  // positive user ids of the chosen contacts, in contact order
};

struct CreateGroupChatResult {
  int64_t chatId = 0;
  QString title;  // trimmed
};

// The group chat sheet without its widgets: the title, the contacts load with its retry, the
// members chosen in the picker, and "Создать" asking the owner to create the group, then keeping
// the title in the recent input history.
class CreateGroupChatSheetState : public QObject {
  Q_OBJECT
public:
  static constexpr const char* kTitleHistoryKey = "group_chat_title";

  struct Operations {
    std::function<QCoro::Task<std::vector<Json>>()> loadContacts;
    std::function<QCoro::Task<int64_t>(QString title, CreateGroupChatSelection selection)> createGroupChat;
    // As the direct chat sheet's: the service's list, then the book read again.
    std::function<QCoro::Task<void>()> syncContacts{};
  };

  CreateGroupChatSheetState(Operations operations, RecentSearchHistory* history, QObject* parent = nullptr);

  void start();
  QCoro::Task<void> loadContacts() { return _contacts.load(); }

  const QString& titleText() const { return _title; }
  void setTitleText(QString text);
  QStringList recentTitles() const;

  const SheetContactsLoad& contacts() const { return _contacts; }
  const std::vector<ChatParticipantEntry>& entries() const { return _contacts.entries(); }
  const QStringList& selectedIds() const { return _selectedIds; }
  void setSelectedIds(QStringList ids);
  bool isLoadingContacts() const { return _contacts.isLoading(); }
  bool isSubmitting() const { return _isSubmitting; }
  const std::optional<QString>& loadError() const { return _contacts.loadError(); }
  const std::optional<QString>& submitError() const { return _submitError; }

  bool canSubmit() const { return !_title.trimmed().isEmpty() && !_selectedIds.isEmpty() && !_isSubmitting; }
  bool pickerEnabled() const { return !_isSubmitting && (!_contacts.contacts().empty() || !isLoadingContacts()); }
  QString emptyText() const { return _contacts.emptyText(QStringLiteral("Нет контактов. Сначала добавьте контакты.")); }
  std::optional<QString> loadingLine() const { return _contacts.loadingLine(); }

  // The selection "Создать" sends for the chosen ids.
  CreateGroupChatSelection selection() const;
  std::vector<int64_t> resolveSelectedUserIds(const QStringList& slotIds) const;

  QCoro::Task<void> submit();
  void cancel();
  bool isClosed() const { return _closed; }

  static QString heading() { return QStringLiteral("Участники"); }
  static QString searchHint() { return QStringLiteral("Поиск по имени или slot"); }
  static QString noResultsText() { return QStringLiteral("Ничего не найдено."); }
  static QString infoText() { return QStringLiteral("Выберите участников группы. Поиск работает по имени и slot."); }

Q_SIGNALS:
  void changed();
  void finished(std::optional<CreateGroupChatResult> result);

private:
  Operations _operations;
  RecentSearchHistory* _history;
  QString _title;
  SheetContactsLoad _contacts;
  QStringList _selectedIds;
  bool _isSubmitting = false;
  std::optional<QString> _submitError;
  bool _closed = false;
};

}  // namespace tamrix
