/*
 * Builds the notes page (header, day chip, a three-page body and an optional composer) and keeps
 * it in step with a controller that holds the notes' state. User actions go to the controller or
 * to a callback in the ports; the controller's changed signal then runs _sync, which reads the
 * state afresh and picks the body's page. Pickers, sheets and confirmations are coroutines that
 * suspend while the user decides, so they hold a QPointer to the screen and check it before going
 * on. Voice is bound last, once the controller's start has ended.
 */
#include "features/notes/screens/notes_chat_screen.h"

#include "design/glass_theme_host.h"
#include "features/composer/controllers/chat_input_bar_state.h"
#include "features/composer/widgets/attachment_menu_dialog.h"
#include "features/composer/widgets/chat_input_bar.h"
#include "features/notes/controllers/note_file_opener.h"
#include "features/notes/controllers/notes_chat_screen_controller.h"
#include "features/notes/screens/note_actions_sheet.h"
#include "features/notes/screens/notes_day_chip.h"
#include "features/voice/voice_recorder_service.h"
#include "services/chat/drafts_service.h"
#include "services/notifications/app_notification_service.h"
#include "widgets/app_bar/glass_back_button.h"
#include "widgets/app_bar/searchable_glass_app_bar.h"
#include "widgets/avatars/notes_avatar.h"
#include "widgets/glass/header_icon_action.h"
#include "widgets/glass/states/empty_state.h"
#include "widgets/glass/states/message_bubble_skeleton.h"
#include "widgets/glass/surfaces/confirm_dialog.h"
#include "widgets/glass/surfaces/glass_overlay.h"

#include <QStackedWidget>
#include <QVBoxLayout>

namespace tamrix {

namespace {

// Both pointers are taken by value so that they live in the coroutine's own frame while the menu
// is open. The screen serves just to find the window; the composer is checked again after the
// wait, as it may be gone by the time a choice arrives.
QCoro::Task<void> attachFromMenu(QPointer<QWidget> screen, QPointer<ChatInputBarState> composer) {
  if (!screen || !composer) co_return;
  auto menu = AttachmentMenuDialog::ask(screen->window());
  const std::optional<AttachmentMenuDialog::Choice> choice = co_await std::move(menu);
  if (!choice || !composer) co_return;
  if (*choice == AttachmentMenuDialog::Choice::media) {
    auto pick = composer->pickMedia();
    co_await std::move(pick);
  } else if (*choice == AttachmentMenuDialog::Choice::camera) {
    auto shoot = composer->pickCamera();
    co_await std::move(shoot);
  }
}

}  // namespace

NotesChatScreen::NotesChatScreen(Ports ports, QWidget* parent) : QWidget(parent), _ports(std::move(ports)) {
  setObjectName(QStringLiteral("NotesChatScreen"));
  NotesChatScreenController* controller = _ports.controller;
  // The controller must not be null: it is used here and below without a check. As a child it is
  // deleted by the base class destructor, after the body of ~NotesChatScreen, so the stop() there
  // still reaches a live object.
  controller->setParent(this);
  QPointer<NotesChatScreen> self(this);
  auto* root = new QVBoxLayout(this);
  root->setContentsMargins(0, 0, 0, 0);
  root->setSpacing(0);

  _dayButton = new HeaderIconAction(GlassIcon::calendar, QStringLiteral("Поиск по дате"), [self] {
    if (self) self->pressDayFilter();
  });
  _visibility = new HeaderIconAction(GlassIcon::visibilityOff, QStringLiteral("Скрыть заметки"), [self] {
    if (self) self->_ports.controller->toggleVisible();
  });
  SearchableGlassAppBar::Config bar;
  std::function<void()> back = _ports.back;
  bar.leading = new GlassBackButton([back] {
    if (back) back();
  });
  bar.title = QStringLiteral("Заметки");
  bar.titleAccessory = new NotesAvatar(24, false);
  bar.actions = {_dayButton, _visibility};
  bar.searchHint = QStringLiteral("Поиск по заметкам");
  bar.historyKey = QStringLiteral("notes_search");
  // A query the controller already holds is put into the search field, so the field and the
  // filtered rows agree from the first frame.
  if (!controller->searchQuery().isEmpty()) bar.searchQuery = controller->searchQuery();
  bar.onSearchChanged = [self](const QString& text) {
    if (self) self->_ports.controller->searchChanged(text);
  };
  _header = new SearchableGlassAppBar(bar, _ports.history, _ports.clock ? *_ports.clock : Clock::system(), this);
  root->addWidget(_header);
  _dayChip = new NotesDayChip(this);
  _dayChip->hide();
  root->addWidget(_dayChip);

  _body = new QStackedWidget(this);
  root->addWidget(_body, 1);
  _skeletons = new QWidget(_body);
  auto* skeletons = new QVBoxLayout(_skeletons);
  skeletons->addStretch(1);
  for (int i = 0; i < 6; ++i) skeletons->addWidget(new MessageBubbleSkeleton(i % 2 == 0, _skeletons));
  _body->addWidget(_skeletons);
  // A copy, not a move: _openFile still needs the resolve function in _ports.sources. The screen's
  // clock fills a missing one, so that the timeline and the day chip count "today" by the same
  // clock.
  NotesTimelineView::Sources timelineSources = _ports.sources;
  if (!timelineSources.clock) timelineSources.clock = _ports.clock;
  _timeline = new NotesTimelineView(std::move(timelineSources), _body);
  _body->addWidget(_timeline);
  _emptyPage = new QWidget(_body);
  new QVBoxLayout(_emptyPage);
  _body->addWidget(_emptyPage);

  connect(_timeline, &NotesTimelineView::actionsRequested, this, [self](const QString& id) {
    if (self) self->showEntryActions(id);
  });
  connect(_timeline, &NotesTimelineView::openSourceRequested, this, [self](const QString& id) {
    if (!self) return;
    // The note is looked up again by id, since it may have gone or lost its source link after the
    // timeline was built.
    const std::optional<NoteEntry> note = self->_ports.controller->entry(id);
    if (note && note->hasSourceLink() && self->_ports.openSource) self->_ports.openSource(*note);
  });
  connect(_timeline, &NotesTimelineView::linkRequested, this, [self](const QUrl& url) {
    if (self && self->_ports.openUrl) self->_ports.openUrl(url);
  });
  connect(_timeline, &NotesTimelineView::previewRequested, this, [self](const QString& path, const QString& title) {
    if (self && self->_ports.preview) self->_ports.preview(path, title);
  });
  connect(_timeline, &NotesTimelineView::fileRequested, this, [self](const NoteEntryFile& file) {
    if (self) self->_openFile(file);
  });

  // The composer: everything sent here becomes a local note.
  if (_ports.preferences && _ports.clock) {
    _drafts = std::make_unique<DraftsService>(*_ports.preferences, *_ports.clock, _ports.slotId);
    ChatInputBarPorts composer;
    QPointer<NotesChatScreenController> c(controller);
    composer.onSendText = [c](QString text) -> QCoro::Task<void> {
      // When the controller is gone the sender still gets a task it can await, one that has
      // already finished. The inner lambda captures nothing, so its coroutine depends on no
      // closure that dies at the end of this statement.
      if (!c) return []() -> QCoro::Task<void> { co_return; }();
      return c->sendText(std::move(text));
    };
    composer.onSendAttachments = [c](QList<ComposeAttachmentPayload> files, QString caption) -> QCoro::Task<void> {
      if (!c) return []() -> QCoro::Task<void> { co_return; }();
      return c->sendAttachments(std::move(files), std::move(caption));
    };
    // Without voice services the composer offers no recording, so it takes no voice either.
    if (_ports.bindVoice) {
      composer.onSendVoice = [c](QString path, QString codec) -> QCoro::Task<void> {
        if (!c) return []() -> QCoro::Task<void> { co_return; }();
        return c->sendVoice(std::move(path), std::move(codec));
      };
    }
    composer.showError = [](QString text) { AppNotificationService::error(text); };
    composer.showInfo = [](QString text) { AppNotificationService::info(text); };
    composer.pickFiles = _ports.pickFiles;
    composer.preferences = _ports.preferences;
    _composerState =
        new ChatInputBarState(_ports.notesChatId, *_drafts, *_ports.clock, nullptr, std::move(composer), this);
    ChatInputBar::Params params;
    QPointer<QWidget> screen(this);
    params.showAttachmentMenu = [screen](ChatInputBarState* state) {
      // The task may be dropped here: a QCoro task starts at once and runs on to its end without
      // its handle.
      auto menu = attachFromMenu(screen, QPointer<ChatInputBarState>(state));
      Q_UNUSED(menu);
    };
    // The recorder exists once the start-up has bound the voice services; a tap before that does
    // nothing.
    if (_ports.bindVoice) {
      params.voiceRecorder = [self]() -> VoiceRecorderService* { return self ? self->voiceRecorder() : nullptr; };
      params.circleRecorder = _ports.circleRecorder;
    }
    _composer = new ChatInputBar(_composerState, params, this);
    root->addWidget(_composer);
    _composerState->start();
  }

  connect(controller, &NotesChatScreenController::changed, this, &NotesChatScreen::_sync);
  // Shows the controller's present state without waiting for a first signal. This and the start-up
  // come last because _sync touches the buttons, the chip and the body's pages, and _startUp runs
  // at once up to its first suspension.
  _sync();
  auto starting = _startUp(self);
  Q_UNUSED(starting);
}

// Static with a QPointer, since the screen can be closed while the controller is loading; the
// check after the wait keeps _bindVoice from running on a deleted screen.
QCoro::Task<void> NotesChatScreen::_startUp(QPointer<NotesChatScreen> self) {
  if (!self) co_return;
  auto loading = self->_ports.controller->start();
  co_await loading;
  if (self) self->_bindVoice();
}

void NotesChatScreen::_bindVoice() {
  if (!_ports.bindVoice) return;
  // Bound once, with the id known now: the unresolved sentinel when no notes chat is known yet.
  const int64_t chatId = _ports.currentNotesChatId ? _ports.currentNotesChatId() : _ports.notesChatId;
  // A repeated call with the same id keeps the live recorder. If the recorder was deleted
  // meanwhile, or bindVoice gave none, the QPointer is null and the binding is tried again.
  if (_voiceChatId == chatId && _voiceRecorder) return;
  _voiceRecorder = _ports.bindVoice(chatId);
  _voiceChatId = chatId;
}

VoiceRecorderService* NotesChatScreen::voiceRecorder() const { return _voiceRecorder.data(); }

NotesChatScreen::~NotesChatScreen() {
  _ports.controller->stop();
  // Has to happen in this body: the members, _drafts among them, are destroyed right after it,
  // while the composer state is a child widget's sibling that the base class deletes later still.
  // Here both the state and the drafts it was given are alive.
  if (_composerState) _composerState->dispose();
}

NotesChatScreen::Body NotesChatScreen::body() const {
  if (_body->currentWidget() == _skeletons) return Body::skeletons;
  if (_body->currentWidget() == _timeline) return Body::timeline;
  // The empty page serves two cases; _emptyKey, set by _sync when it fills that page, tells which
  // one is up.
  return _emptyKey == QLatin1String("notes") ? Body::emptyNotes : Body::emptySearch;
}

// Derives the whole view from the controller, so it can run at any time and as often as needed.
// The header and chip are set first in every case; the body then takes the first match of
// skeletons, rows and empty page.
void NotesChatScreen::_sync() {
  NotesChatScreenController& c = *_ports.controller;
  const bool any = c.hasNotes();
  _dayButton->setEnabled(any);
  const bool dayed = c.selectedDay().has_value();
  _dayButton->setIcon(dayed ? GlassIcon::calendarOff : GlassIcon::calendar);
  _dayButton->setToolTip(dayed ? QStringLiteral("Сбросить дату") : QStringLiteral("Поиск по дате"));
  _dayButton->setAccessibleName(_dayButton->toolTip());
  const bool visible = c.notesVisible();
  _visibility->setIcon(visible ? GlassIcon::visibilityOff : GlassIcon::visibility);
  _visibility->setToolTip(visible ? QStringLiteral("Скрыть заметки") : QStringLiteral("Показать заметки"));
  _visibility->setAccessibleName(_visibility->toolTip());
  _dayChip->setVisible(dayed);
  if (dayed) {
    // The day is taken after the change to local time: at 22:30 UTC on 4 May a user at UTC+3 is
    // already in 5 May, and the chip's wording has to follow that date.
    const QDate today = (_ports.clock ? _ports.clock->nowUtc() : QDateTime::currentDateTimeUtc()).toLocalTime().date();
    _dayChip->setText(QStringLiteral("Дата: ") + NotesTimelineRules::formatSelectedDay(*c.selectedDay(), today));
  }
  if (c.showsSkeletons()) {
    _body->setCurrentWidget(_skeletons);
    return;
  }
  if (!c.rows().empty()) {
    // Separators carry no note, so they are skipped; the set holds just those shown notes whose
    // forwarding is still running.
    QSet<QString> forwarding;
    for (const NotesTimelineRules::Row& row : c.rows()) {
      if (!row.isDaySeparator && c.isForwarding(row.entry.id)) forwarding.insert(row.entry.id);
    }
    _timeline->setRows(c.rows(), forwarding);
    _body->setCurrentWidget(_timeline);
    return;
  }
  _timeline->setRows({}, {});
  // With a day filter the empty search names no query.
  const QString query = dayed ? QString() : c.searchQuery();
  const QString key = any ? QStringLiteral("search:") + query : QStringLiteral("notes");
  // The empty state is rebuilt only when its key changes. Going from query "ab" to "abc" turns
  // "search:ab" into "search:abc" and replaces the widget; a further sync with "abc" keeps it. The
  // prefix keeps a search for the word "notes" apart from the key for having no notes. On the
  // first run _empty is null, which delete accepts.
  if (key != _emptyKey || !_empty) {
    delete _empty;
    _emptyKey = key;
    _emptyQuery = any ? query : QString();
    _empty = any ? EmptyState::searchEmpty(query) : EmptyState::notes();
    _emptyPage->layout()->addWidget(_empty);
    _empty->show();
  }
  _body->setCurrentWidget(_emptyPage);
}

void NotesChatScreen::_openFile(const NoteEntryFile& file) {
  // Both functions are needed, one to turn the stored path into something to open and one to open
  // it; with either missing the click does nothing.
  if (!_ports.openUrl || !_ports.sources.resolve) return;
  auto opening =
      NoteFileOpener::open(_ports.sources.resolve(file.path), file.name, _ports.confirmRunnable, _ports.openUrl);
  Q_UNUSED(opening);
}

QCoro::Task<void> NotesChatScreen::pressDayFilter() {
  QPointer<NotesChatScreen> self(this);
  NotesChatScreenController* c = _ports.controller;
  if (c->selectedDay()) {
    c->setSelectedDay(std::nullopt);
    co_return;
  }
  if (!_ports.pickDay || !_ports.controller->hasNotes()) co_return;
  const std::optional<std::pair<QDate, QDate>> span = c->daySpanOfAll();
  if (!span) co_return;
  // The span's last day is passed twice, as the upper bound and as the initial day. With notes
  // from 3 March to 10 May the picker covers that range and opens on 10 May.
  auto picking = _ports.pickDay(span->first, span->second, span->second);
  const std::optional<QDate> picked = co_await picking;
  // The screen may have closed while the picker was up, so the code goes on through self and not
  // through this or c. A closed picker leaves the filter unset.
  if (!self || !picked) co_return;
  self->_ports.controller->setSelectedDay(*picked);
}

// The id is taken by value because the coroutine outlives the caller's string while the dialog is
// open.
QCoro::Task<void> NotesChatScreen::confirmDelete(QString noteId) {
  QPointer<NotesChatScreen> self(this);
  ConfirmDialog::Options options;
  options.title = QStringLiteral("Удалить заметку?");
  options.message = QStringLiteral("Действие нельзя отменить.");
  options.cancelLabel = QStringLiteral("Отмена");
  options.confirmLabel = QStringLiteral("Удалить");
  auto asking = ConfirmDialog::show(window(), options);
  const std::optional<bool> yes = co_await asking;
  // Three outcomes end here without deleting: the screen is gone, the dialog closed without an
  // answer, or the answer was no.
  if (!self || !yes || !*yes) co_return;
  self->_ports.controller->deleteEntry(noteId);
}

QCoro::Task<void> NotesChatScreen::forwardEntry(QString noteId) {
  QPointer<NotesChatScreen> self(this);
  // A note already on its way is not offered the picker, so a second forwarding does not start
  // from here.
  if (!_ports.pickChat || _ports.controller->isForwarding(noteId)) co_return;
  auto picking = _ports.pickChat();
  const std::optional<int64_t> chatId = co_await picking;
  if (!self || !chatId) co_return;
  // The job runs on by itself; the note shows "пересылка..." until it ends.
  auto job = self->_ports.controller->forward(noteId, *chatId);
  Q_UNUSED(job);
}

QCoro::Task<void> NotesChatScreen::showEntryActions(QString noteId) {
  QPointer<NotesChatScreen> self(this);
  // A copy of the note from before the sheet opens. Opening the source and editing receive this
  // copy, while forwarding, pinning and deleting go by id to whatever the controller holds by
  // then.
  const std::optional<NoteEntry> note = _ports.controller->entry(noteId);
  if (!note) co_return;
  const bool forwarding = _ports.controller->isForwarding(noteId);
  // _surface is handed over by address so that openSurface() can report the sheet while it is up.
  auto asking = NoteActionsSheet::ask(window(), *note, forwarding, &_surface);
  const std::optional<NoteActionsSheet::Action> action = co_await asking;
  if (!self || !action) co_return;
  switch (*action) {
    case NoteActionsSheet::Action::openSource:
      if (self->_ports.openSource) self->_ports.openSource(*note);
      break;
    case NoteActionsSheet::Action::forward: {
      auto forwarding = self->forwardEntry(noteId);
      // Awaited so that this task ends only when the follow-up has ended. The screen may be
      // deleted during that wait, so nothing after it touches self.
      co_await forwarding;
      break;
    }
    case NoteActionsSheet::Action::edit:
      if (self->_ports.edit) {
        auto editing = self->_ports.edit(*note);
        co_await editing;
      }
      break;
    case NoteActionsSheet::Action::pin:
      self->_ports.controller->togglePinned(noteId);
      break;
    case NoteActionsSheet::Action::remove: {
      auto removing = self->confirmDelete(noteId);
      co_await removing;
      break;
    }
  }
}

}  // namespace tamrix
