#pragma once

#include "features/notes/screens/notes_timeline_view.h"
#include "services/notes/note_entry.h"
#include "widgets/video_circle_recorder_overlay.h"

#include <QCoroTask>
#include <QDate>
#include <QPointer>
#include <QUrl>
#include <QWidget>

#include <functional>
#include <memory>
#include <optional>

class QStackedWidget;

namespace tamrix {

namespace platform {
class Preferences;
}  // namespace platform
class ChatInputBar;
class ChatInputBarState;
class Clock;
class DraftsService;
class GlassOverlay;
class HeaderIconAction;
class NotesChatScreenController;
class NotesDayChip;
class RecentSearchHistory;
class SearchableGlassAppBar;
class VoiceRecorderService;

// "/notes/local": the local notes as a timeline grouped by day, with its search (recent queries
// under "notes_search"), the day filter, the visibility toggle, skeletons and both empty states, a
// composer whose text, attachments and voice become local notes, and each note's actions sheet
// (source, forwarding, edit, pin, delete behind its confirmation).
class NotesChatScreen : public QWidget {
  Q_OBJECT
public:
  struct Ports {
    // Owned by the screen.
    NotesChatScreenController* controller = nullptr;
    platform::Preferences* preferences = nullptr;
    Clock* clock = nullptr;
    std::optional<QString> slotId;
    RecentSearchHistory* history = nullptr;
    int64_t notesChatId = 0;
    NotesTimelineView::Sources sources;
    std::function<void()> back;
    std::function<void(NoteEntry)> openSource;
    // The opener of links, server files and local files.
    std::function<void(QUrl)> openUrl;
    // Asked before a local file that would run is opened; none opens no such file.
    std::function<QCoro::Task<bool>(QString fileName)> confirmRunnable;
    std::function<void(QString path, QString title)> preview;
    // The day picker from `first` to `last`; none when closed.
    std::function<QCoro::Task<std::optional<QDate>>(QDate first, QDate last, QDate initial)> pickDay;
    // The forwarding's chat picker: the chosen chat, none when cancelled.
    std::function<QCoro::Task<std::optional<int64_t>>()> pickChat;
    // The composer's file picker; an empty list when cancelled.
    std::function<QCoro::Task<QStringList>()> pickFiles;
    // The edit dialog of one note.
    std::function<QCoro::Task<void>(NoteEntry)> edit;
    // Binds the voice services to the notes chat id known once the start-up has ended and gives
    // their recorder (none when they cannot be built); they go with the screen. None: the
    // composer records nothing.
    std::function<VoiceRecorderService*(int64_t chatId)> bindVoice;
    // The notes chat id as the notes service knows it at this moment.
    std::function<int64_t()> currentNotesChatId;
    // What the composer's video circles are recorded with; they become notes as attachments do.
    VideoCircleRecorderOverlay::Services circleRecorder;
  };

  NotesChatScreen(Ports ports, QWidget* parent = nullptr);
  ~NotesChatScreen() override;

  NotesChatScreenController* controller() const { return _ports.controller; }
  SearchableGlassAppBar* header() const { return _header; }
  HeaderIconAction* dayFilterButton() const { return _dayButton; }
  HeaderIconAction* visibilityButton() const { return _visibility; }
  NotesTimelineView* timeline() const { return _timeline; }
  ChatInputBar* composer() const { return _composer; }
  ChatInputBarState* composerState() const { return _composerState; }
  NotesDayChip* dayChip() const { return _dayChip; }
  // What the body shows now.
  enum class Body { skeletons, timeline, emptySearch, emptyNotes };
  Body body() const;
  QWidget* emptyState() const { return _empty; }
  QString emptyQuery() const { return _emptyQuery; }

  // The day filter button: clears a chosen day, else opens the day picker over all notes.
  QCoro::Task<void> pressDayFilter();
  // The actions sheet of a note; runs the chosen tile.
  QCoro::Task<void> showEntryActions(QString noteId);
  QCoro::Task<void> confirmDelete(QString noteId);
  QCoro::Task<void> forwardEntry(QString noteId);
  // The open actions sheet or dialog, if any.
  GlassOverlay* openSurface() const { return _surface; }
  // The recorder the voice services were bound with; none before the start-up ended.
  VoiceRecorderService* voiceRecorder() const;
  std::optional<int64_t> voiceChatId() const { return _voiceChatId; }

private:
  static QCoro::Task<void> _startUp(QPointer<NotesChatScreen> self);
  void _bindVoice();
  void _sync();
  void _openFile(const NoteEntryFile& file);

  Ports _ports;
  SearchableGlassAppBar* _header;
  HeaderIconAction* _dayButton;
  HeaderIconAction* _visibility;
  NotesDayChip* _dayChip;
  QStackedWidget* _body;
  QWidget* _skeletons;
  NotesTimelineView* _timeline;
  QWidget* _emptyPage;
  QWidget* _empty = nullptr;
  QString _emptyKey;
  QString _emptyQuery;
  std::unique_ptr<DraftsService> _drafts;
  ChatInputBarState* _composerState = nullptr;
  ChatInputBar* _composer = nullptr;
  QPointer<GlassOverlay> _surface;
  QPointer<VoiceRecorderService> _voiceRecorder;
  std::optional<int64_t> _voiceChatId;
};

}  // namespace tamrix
