/*
 * Builds the form for a new task and carries its answer back to whoever opened it. The widgets
 * write into CreateTaskChatSheetState, the state answers with `changed`, and _sync() copies it
 * back into the widgets, blocking signals where that could loop. When the state finishes, open()
 * closes the overlay with a five-value list, which ask() unpacks. openFromChatList() wraps ask()
 * and supplies the submit action. Code that touches the sheet or the chat list's object after a
 * wait tests a QPointer first, since either may be gone by then.
 */
#include "features/tasks/widgets/create_task_chat_sheet.h"

#include "core/clock.h"
#include "design/glass_style.h"
#include "design/glass_theme_host.h"
#include "features/chat_creation/widgets/chat_participant_picker.h"
#include "features/chat_creation/widgets/mount_creation_sheet.h"
#include "features/chat_creation/widgets/sheet_action_footer.h"
#include "features/composer/widgets/input_history_suggestions.h"
#include "features/tasks/controllers/chat_list_task_creation.h"
#include "features/tasks/widgets/task_due_time_dialog.h"
#include "features/tasks/widgets/task_mode_cards.h"
#include "features/tasks/widgets/task_reminder_row.h"
#include "services/search/recent_input_history_service.h"
#include "widgets/glass/glass_text.h"
#include "widgets/glass/glass_text_field.h"
#include "widgets/glass/surfaces/glass_bottom_sheet.h"
#include "widgets/glass/surfaces/glass_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QComboBox>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>
#include <QVBoxLayout>

#include <algorithm>

namespace tamrix {

namespace {

// The search text joins name, slot and subtitle in lower case: Anna, S7 and Dev give `anna s7
// dev`. A missing subtitle becomes an empty string, and an empty avatar URL is not copied, so the
// entry keeps its default.
ChatParticipantEntry entryOf(const CreateTaskChatMemberOption& member) {
  ChatParticipantEntry entry;
  entry.slotId = member.slotId;
  entry.title = member.name;
  entry.subtitle = member.subtitle.value_or(QString());
  if (!member.avatarUrl.isEmpty()) entry.avatarUrl = member.avatarUrl;
  entry.isOnline = member.online;
  entry.searchText = (entry.title + QLatin1Char(' ') + entry.slotId + QLatin1Char(' ') + entry.subtitle).toLower();
  entry.titleKey = entry.title.toLower();
  entry.idKey = entry.slotId.toLower();
  return entry;
}

}  // namespace

// Builds the widgets, connects them, then runs _sync() once so that the first display matches the
// state. The connections come after the building, so filling the drop-down does not reach the
// state as a choice. A null `history` leaves out the suggestions; a null `clock` means the system
// clock.
CreateTaskChatSheet::CreateTaskChatSheet(std::vector<CreateTaskTargetChatOption> chats,
                                         CreateTaskChatSheetState::Submit submit, RecentInputHistoryService* history,
                                         PickReminder pickReminder, Clock* clock, QWidget* parent)
    : QWidget(parent),
      _state(std::move(chats), std::move(submit), history),
      _pickReminder(std::move(pickReminder)),
      _clock(clock ? clock : &Clock::system()) {
  auto* content = new QWidget;
  auto* column = new QVBoxLayout(content);
  column->setContentsMargins(0, 0, 0, 0);
  column->setSpacing(12);
  _modes = new TaskModeCards;
  column->addWidget(_modes);

  GlassTextField::Options title;
  title.label = QStringLiteral("Название задачи");
  title.prefixIcon = GlassIcon::checklist;
  _title = new GlassTextField(title);
  column->addWidget(_title);
  if (history) {
    column->addWidget(new InputHistorySuggestions(
        *history, QString::fromLatin1(CreateTaskChatSheetState::kTitleHistoryKey),
        qobject_cast<QLineEdit*>(_title->editor()), 5, QStringLiteral("Недавние значения")));
  }
  GlassTextField::Options description;
  description.label = QStringLiteral("Описание");
  description.maxLines = 3;
  _description = new GlassTextField(description);
  column->addWidget(_description);
  if (history) {
    // With up to three lines the editor need not be a QLineEdit, so suggestions are added only
    // when the cast succeeds.
    if (auto* line = qobject_cast<QLineEdit*>(_description->editor())) {
      column->addWidget(
          new InputHistorySuggestions(*history, QString::fromLatin1(CreateTaskChatSheetState::kDescriptionHistoryKey),
                                      line, 5, QStringLiteral("Недавние значения")));
    }
  }
  _reminder = new TaskReminderRow;
  column->addWidget(_reminder);

  _sharedBox = new QWidget;
  auto* shared = new QVBoxLayout(_sharedBox);
  shared->setContentsMargins(0, 0, 0, 0);
  shared->setSpacing(8);
  _chat = new QComboBox;
  _chat->setObjectName(QStringLiteral("task_chat_choice"));
  _chat->setPlaceholderText(QStringLiteral("Чат"));
  // Read from the state because `chats` was moved into it above. The id travels as item data, so
  // the choice does not depend on the title or the position.
  for (const auto& chat : _state.chats()) _chat->addItem(chat.title, QVariant::fromValue<qlonglong>(chat.id));
  _chat->setCurrentIndex(-1);
  shared->addWidget(_chat);
  auto variant = [](const GlassStyle& s) { return s.scheme.onSurfaceVariant; };
  _notice = new GlassText(QString(), 13, 400, variant);
  shared->addWidget(_notice);
  _assignees = new ChatParticipantPicker(
      {QStringLiteral("Исполнители"), QStringLiteral("Поиск по имени или slot"),
       QStringLiteral("В выбранном чате нет доступных участников для назначения."),
       QStringLiteral("Ничего не найдено."), QStringLiteral("Выберите кому назначить задачу")},
      ChatParticipantSelectionMode::multiple);
  shared->addWidget(_assignees);
  column->addWidget(_sharedBox);
  _hint = new GlassText(QString(), 12, 400, variant);
  column->addWidget(_hint);
  _error = new GlassText(QString(), 13, 500, [](const GlassStyle& s) { return s.scheme.error; });
  column->addWidget(_error);
  column->addStretch();

  _footer = new SheetActionFooter(QStringLiteral("Создать"), 0.4);
  _sheet = mountCreationSheet(this, content, _footer, GlassIcon::checklist, QStringLiteral("Новая задача"), 0.84);

  connect(_modes, &TaskModeCards::modeChosen, this, [this](CreateTaskMode mode) { _state.setMode(mode); });
  connect(_title, &GlassTextField::textChanged, this, [this](const QString& text) { _state.setTitleText(text); });
  connect(_description, &GlassTextField::textChanged, this,
          [this](const QString& text) { _state.setDescriptionText(text); });
  connect(_reminder, &TaskReminderRow::pressed, this, [this] { this->pickReminder(); });
  connect(_reminder, &TaskReminderRow::cleared, this, [this] { _state.setRemindAt(std::nullopt); });
  connect(_chat, &QComboBox::currentIndexChanged, this, [this](int index) {
    // Index -1 is a cleared choice; without this check its missing item data would be read as chat
    // id 0.
    if (index < 0) return;
    _state.setSelectedChat(_chat->itemData(index).toLongLong());
  });
  connect(_assignees, &ChatParticipantPicker::selectionChanged, this,
          [this](QStringList keys) { _state.setSelectedAssigneeKeys(keys); });
  connect(_footer, &SheetActionFooter::cancelled, this, [this] { _state.cancel(); });
  connect(_footer, &SheetActionFooter::submitted, this, [this] { _state.submit(); });
  connect(&_state, &CreateTaskChatSheetState::changed, this, [this] { _sync(); });
  connect(&_state, &CreateTaskChatSheetState::finished, this, &CreateTaskChatSheet::finished);
  _sync();
}

// Runs after each `changed`, so it has to be repeatable. The title and description texts are not
// written back: the fields are their source, and setting them during typing could move the cursor.
// While a submission runs the inputs are disabled, so the values are not edited underneath it.
void CreateTaskChatSheet::_sync() {
  const bool idle = !_state.isSubmitting();
  _modes->setMode(_state.mode());
  _modes->setEnabled(idle);
  _title->setEnabled(idle);
  _description->setEnabled(idle);
  _reminder->setEnabled(idle);
  _reminder->setReminder(_state.remindAt() ? std::optional(CreateTaskChatSheetState::formatReminder(*_state.remindAt()))
                                           : std::nullopt);
  const bool shared = _state.mode() == CreateTaskMode::shared;
  _sharedBox->setVisible(shared);
  _chat->setEnabled(idle);
  // Only clearing goes from the state to the drop-down. The blocker keeps it from looking like a
  // user's choice.
  if (!_state.selectedChatId() && _chat->currentIndex() != -1) {
    const QSignalBlocker quiet(_chat);
    _chat->setCurrentIndex(-1);
  }
  const auto notice = _state.assigneesNotice();
  _notice->setVisible(notice.has_value());
  _notice->setText(notice.value_or(QString()));
  _assignees->setVisible(!notice);
  if (!notice) {
    std::vector<ChatParticipantEntry> entries;
    for (const auto& member : _state.availableAssignees()) entries.push_back(entryOf(member));
    // A stable sort keeps members that compare equal in the state's order, so their rows do not
    // swap places between two runs.
    std::stable_sort(entries.begin(), entries.end(), ChatParticipantEntry::comesBefore);
    // If filling the picker emits selectionChanged, an unblocked signal would write an unfinished
    // selection into the state and could enter _sync() again through `changed`. The entries go in
    // before the selection that refers to them.
    const QSignalBlocker quiet(_assignees);
    _assignees->setEntries(std::move(entries));
    _assignees->setSelectedIds(_state.selectedAssigneeKeys());
    _assignees->setPickerEnabled(idle);
  }
  _hint->setText(_state.hintLine());
  _error->setVisible(_state.error().has_value());
  _error->setText(_state.error().value_or(QString()));
  _footer->setCanSubmit(_state.canSubmit());
  _footer->setBusy(_state.isSubmitting());
}

// The colours are read at each show, so a sheet shown again takes the style of that moment.
// QColor::name() gives `#rrggbb` and drops any alpha.
void CreateTaskChatSheet::showEvent(QShowEvent* event) {
  QWidget::showEvent(event);
  // The chat drop-down in the sheet's own colours, whatever the desktop's style.
  const GlassStyle& s = glassStyleOf(this);
  _chat->setStyleSheet(
      QStringLiteral("QComboBox { background: %1; color: %2; border: 1px solid %3; border-radius: 10px;"
                     " padding: 8px 12px; } QComboBox QAbstractItemView { background: %1; color: %2; }")
          .arg(s.scheme.surfaceVariant.name(), s.scheme.onSurface.name(), s.accent.name()));
}

// Starts from the reminder already set, or else one hour from now: at 14:20 the pickers open at
// 15:20. UTC is turned into local time first, because the allowed range is given in the user's
// calendar days. Closing the pickers keeps the old reminder; removing it goes through the row's
// `cleared` signal.
QCoro::Task<void> CreateTaskChatSheet::pickReminder() {
  if (!_pickReminder || _state.isSubmitting()) co_return;
  // The sheet can be deleted while the pickers are open, so `self` is tested before a member is
  // used again.
  QPointer<CreateTaskChatSheet> self(this);
  const QDateTime now = _clock->nowUtc().toLocalTime();
  const QDateTime start = _state.remindAt().value_or(now.addSecs(3600));
  auto picking = _pickReminder(start, now.date(), now.date().addDays(3650));
  const std::optional<QDateTime> picked = co_await picking;
  if (!self || !picked) co_return;
  _state.setRemindAt(*picked);
}

// Centres the box: a 1000 by 800 window gives 720 by 688 at 140, 56. The minimums win over the
// window, so 340 by 300 gives 360 by 320 at -10, -10. The inner std::max keeps the upper limit at
// 320 or more, since std::clamp is undefined when its limits are reversed.
QRect CreateTaskChatSheet::adaptivePlacement(const QSize& size) {
  const int width = std::clamp(size.width() - 32, 360, 720);
  const int height = std::clamp(int(size.height() * 0.86), 320, std::max(320, size.height() - 24));
  return QRect((size.width() - width) / 2, (size.height() - height) / 2, width, height);
}

GlassOverlay* CreateTaskChatSheet::open(QWidget* window, CreateTaskChatSheet* sheet, Presentation presentation) {
  const bool dark = glassStyleOf(window).dark;
  const double barrier = presentation == Presentation::adaptiveDialog ? (dark ? 0.55 : 0.25) : 0.56;
  auto* overlay = new GlassOverlay(window, withAlpha(Qt::black, barrier));
  QPointer<GlassOverlay> guard(overlay);
  if (presentation == Presentation::adaptiveDialog) {
    overlay->setCard(sheet, [](const QSize& size, QWidget*) { return adaptivePlacement(size); });
    overlay->setCardShadows(24, GlassDialog::frameShadows(glassStyleOf(window)));
  } else {
    GlassBottomSheet* inner = sheet->sheet();
    overlay->setCard(sheet, [inner](const QSize& size, QWidget*) { return inner->placement(size); });
    overlay->setCardShadows(22, GlassBottomSheet::frameShadows(glassStyleOf(window)));
    // The bottom sheet's box depends on the inner sheet, so the card is placed again when that one
    // reports a new size.
    QObject::connect(inner, &GlassBottomSheet::sizeChanged, overlay, [guard, sheet, inner] {
      if (guard) sheet->setGeometry(inner->placement(guard->size()));
    });
  }
  // The order is task id, chat id, title, label, chat type. ask() reads the values by position, so
  // both places have to change together. Finishing without a task closes with an invalid QVariant.
  QObject::connect(sheet, &CreateTaskChatSheet::finished, overlay, [guard](std::optional<CreateTaskChatResult> result) {
    if (!guard) return;
    guard->close(result ? QVariant::fromValue(QVariantList{qlonglong(result->taskId), qlonglong(result->chatId),
                                                           result->title, result->label, result->chatType})
                        : QVariant());
  });
  overlay->open();
  return overlay;
}

// The parameters are taken by value, so the coroutine's frame keeps them across the wait. Gives
// nothing when the window is gone, when the overlay ends without a valid value, or when the list
// does not hold exactly five values.
QCoro::Task<std::optional<CreateTaskChatResult>> CreateTaskChatSheet::ask(QPointer<QWidget> window,
                                                                          std::vector<CreateTaskTargetChatOption> chats,
                                                                          CreateTaskChatSheetState::Submit submit,
                                                                          RecentInputHistoryService* history,
                                                                          Presentation presentation) {
  if (!window) co_return std::nullopt;
  QPointer<QWidget> host = window;
  PickReminder pick = [host](QDateTime start, QDate first, QDate last) {
    TaskDueTimeDialog::Texts texts;
    texts.title = QStringLiteral("Напоминание");
    return TaskDueTimeDialog::ask(host, start, first, last, texts);
  };
  auto* sheet = new CreateTaskChatSheet(std::move(chats), std::move(submit), history, std::move(pick), nullptr);
  QPointer<GlassOverlay> overlay = open(window, sheet, presentation);
  const std::optional<QVariant> closed = co_await GlassOverlay::result(overlay);
  if (!closed || !closed->isValid()) co_return std::nullopt;
  const QVariantList values = closed->toList();
  if (values.size() != 5) co_return std::nullopt;
  co_return CreateTaskChatResult{values[0].toLongLong(), values[1].toLongLong(), values[2].toString(),
                                 values[3].toString(), values[4].toString()};
}

QCoro::Task<void> CreateTaskChatSheet::openFromChatList(QPointer<QWidget> window,
                                                        QPointer<ChatListTaskCreation> creation,
                                                        RecentInputHistoryService* history) {
  if (!window || !creation) co_return;
  // The action is called at submission, when the chat list's object may be gone. The lambda is not
  // a coroutine, so the exception leaves the call itself and not an awaited task.
  CreateTaskChatSheetState::Submit submit = [creation](CreateTaskSubmission submission) {
    if (!creation) throw std::runtime_error("Экран закрыт");
    return creation->createTask(std::move(submission));
  };
  auto asking = ask(window, creation->targets(), std::move(submit), history, Presentation::adaptiveDialog);
  const std::optional<CreateTaskChatResult> result = co_await asking;
  // Runs without a result too, after a sheet closed with no task, but not when the window or the
  // object disappeared during the wait.
  if (creation && window) creation->handleSheetClosed(result);
}

}  // namespace tamrix
