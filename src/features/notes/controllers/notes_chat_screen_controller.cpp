/*
 * Holds the state of the notes screen and runs the forwarding of notes. Search text, selected day
 * and service changes all lead to _rebuild, which filters the service's notes, lays out the rows
 * and emits changed. The composer's sends and the note actions only call the service, so their
 * effect comes back through its changed signal. forward runs as a coroutine that copies what it
 * needs before its first suspension, since the screen may go away while files are downloaded or
 * sent. stop ends the pending search and silences the late results of start and forward.
 */
#include "features/notes/controllers/notes_chat_screen_controller.h"

#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "features/notes/controllers/note_file_rules.h"
#include "features/notes/controllers/note_forward_rules.h"
#include "logging/logger.h"
#include "services/notes/notes_chat_service.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QTemporaryDir>

namespace tamrix {

NotesChatScreenController::NotesChatScreenController(Ports ports, std::optional<QString> search, QObject* parent)
    : QObject(parent), _ports(std::move(ports)), _query(search.value_or(QString()).trimmed()) {
  if (_ports.clock) {
    _debounce = _ports.clock->createTimer(this);
    _debounce->setSingleShot(true);
    connect(_debounce, &ClockTimer::timeout, this, [this] {
      _query = _pendingQuery;
      _rebuild();
    });
  }
  if (_ports.notes) connect(_ports.notes, &NotesChatService::changed, this, &NotesChatScreenController::_rebuild);
  // Rows are available before start is called, from whatever notes the service already holds.
  _rebuild();
}

NotesChatScreenController::~NotesChatScreenController() = default;

QCoro::Task<void> NotesChatScreenController::start() {
  // The controller can be destroyed while initialization is awaited; the tracked pointer shows
  // that on return.
  QPointer<NotesChatScreenController> self(this);
  try {
    if (_ports.initialize) {
      auto initializing = _ports.initialize();
      co_await initializing;
    }
  } catch (...) {
    AppLogger::instance().d(QStringLiteral("NotesChatScreen: init failed: ") +
                            exceptionMessage(std::current_exception(), QStringLiteral("error")));
  }
  // Reached after a failed initialization too, so loading always ends and the notes at hand are
  // shown.
  if (!self || self->_stopped) co_return;
  self->_loading = false;
  self->_rebuild();
}

void NotesChatScreenController::stop() {
  _stopped = true;
  if (_debounce) _debounce->stop();
}

bool NotesChatScreenController::showsSkeletons() const {
  // An initialized service ends the skeletons even while start is still waiting.
  return _loading && !(_ports.notes && _ports.notes->isInitialized());
}

bool NotesChatScreenController::hasNotes() const { return _ports.notes && !_ports.notes->entries().empty(); }

bool NotesChatScreenController::notesVisible() const { return _ports.notes && _ports.notes->isVisible(); }

std::optional<NoteEntry> NotesChatScreenController::entry(const QString& id) const {
  // The note is returned by value, so a forward keeps working on its own copy if the service's
  // list changes meanwhile.
  if (!_ports.notes) return std::nullopt;
  for (const NoteEntry& e : _ports.notes->entries()) {
    if (e.id == id) return e;
  }
  return std::nullopt;
}

std::optional<std::pair<QDate, QDate>> NotesChatScreenController::daySpanOfAll() const {
  return _ports.notes ? NotesTimelineRules::daySpan(_ports.notes->entries()) : std::nullopt;
}

void NotesChatScreenController::_rebuild() {
  const std::vector<NoteEntry> all = _ports.notes ? _ports.notes->entries() : std::vector<NoteEntry>{};
  _rows = NotesTimelineRules::build(NotesTimelineRules::filter(all, _query, _day));
  Q_EMIT changed();
}

void NotesChatScreenController::searchChanged(const QString& text) {
  if (_stopped) return;
  // Any earlier timer must be stopped first, or clearing the field would be undone when the old
  // pending query fired.
  if (_debounce) _debounce->stop();
  const QString trimmed = text.trimmed();
  // Without a clock there is no timer, and each change applies at once.
  if (trimmed.isEmpty() || !_debounce) {
    _query = trimmed;
    _rebuild();
    return;
  }
  _pendingQuery = trimmed;
  _debounce->start(kSearchDebounce);
}

void NotesChatScreenController::setSelectedDay(const std::optional<QDate>& day) {
  _day = day;
  _rebuild();
}

void NotesChatScreenController::toggleVisible() {
  if (_ports.notes) _ports.notes->setVisible(!_ports.notes->isVisible());
}

void NotesChatScreenController::togglePinned(const QString& id) {
  if (_ports.notes) _ports.notes->togglePinned(id);
}

void NotesChatScreenController::deleteEntry(const QString& id) {
  if (_ports.notes) _ports.notes->deleteEntry(id);
}

QCoro::Task<void> NotesChatScreenController::sendText(QString text) {
  const QString trimmed = text.trimmed();
  if (!trimmed.isEmpty() && _ports.notes) _ports.notes->addTextNote(trimmed);
  co_return;
}

QCoro::Task<void> NotesChatScreenController::sendAttachments(QList<ComposeAttachmentPayload> attachments,
                                                             QString caption) {
  if ((attachments.isEmpty() && caption.trimmed().isEmpty()) || !_ports.notes) co_return;
  std::vector<NoteEntryFile> files;
  for (const ComposeAttachmentPayload& a : attachments)
    files.push_back(NoteEntryFile{a.path, a.name, a.mimeType, a.size});
  _ports.notes->addManualNote(std::move(files), caption);
}

NoteEntryFile NotesChatScreenController::voiceFile(const QString& path, const QString& codec, int64_t size) {
  // A path without "/" is taken whole, because lastIndexOf gives -1 and the cut starts at 0. A
  // path that ends in "/" leaves no name and gets the default.
  QString name = path.mid(path.lastIndexOf(QLatin1Char('/')) + 1);
  if (name.isEmpty()) name = QStringLiteral("voice.ogg");
  const QString mime = codec.contains(QLatin1String("ogg")) ? QStringLiteral("audio/ogg") : QStringLiteral("audio/*");
  return NoteEntryFile{path, name, mime, size};
}

QCoro::Task<void> NotesChatScreenController::sendVoice(QString path, QString codec) {
  // A failure is dropped without a message.
  if (!_ports.notes || path.isEmpty()) co_return;
  _ports.notes->addManualNote({voiceFile(path, codec, QFileInfo(path).size())},
                              QStringLiteral("🎤 Голосовое сообщение"));
}

// Takes its arguments by value because a coroutine's references could dangle after a suspension.
// Each input file ends up either in `files` or, under its display name, in `missing`, so one
// failure does not stop the rest.
QCoro::Task<NotesChatScreenController::Materialized> NotesChatScreenController::materializeFiles(
    std::vector<NoteEntryFile> files, QString folder) {
  // This copy lets the loop go on after an await without touching the controller, which may be
  // gone by then.
  ForwardPorts ports = _ports.forward;
  Materialized out;
  int index = 0;
  for (const NoteEntryFile& file : files) {
    ++index;
    const QString resolved = ports.resolve ? ports.resolve(file.path) : file.path.trimmed();
    const QString shown = file.name.trimmed().isEmpty() ? QStringLiteral("файл %1").arg(index) : file.name.trimmed();
    if (resolved.isEmpty()) {
      out.missing << shown;
      continue;
    }
    if (!NoteFileRules::isRemote(resolved)) {
      // Only a file the notes keep themselves: a note (a synced one above all) may name any path.
      if (ports.owns && ports.owns(resolved) && QFileInfo(resolved).isFile())
        out.files.push_back(NoteEntryFile{resolved, file.name, file.mime, file.size});
      else
        out.missing << shown;
      continue;
    }
    // A folder for each file, so that two names that read alike never overwrite each other.
    const QString name = NoteForwardRules::sanitizeFileName(file.name, resolved);
    // The index counts every file of the note from 1, skipped ones included: a second file "a.png"
    // is written to "<folder>/2/a.png".
    const QString own = folder + QLatin1Char('/') + QString::number(index);
    const QString path = own + QLatin1Char('/') + name;
    // Stays empty both when the download reports none and when something throws, so one check
    // below covers every failure.
    std::optional<qint64> size;
    try {
      // Thrown inside the try so that a missing port or an uncreatable folder is logged and
      // counted as missing like a failed download.
      if (!ports.download || !QDir().mkpath(own)) throw AppException(QStringLiteral("cannot write ") + name);
      auto downloading = ports.download(resolved, path);
      size = co_await downloading;
    } catch (...) {
      AppLogger::instance().d(QStringLiteral("Notes forward download error: ") +
                              exceptionMessage(std::current_exception(), QStringLiteral("error")));
    }
    if (!size) {
      out.missing << shown;
      continue;
    }
    out.files.push_back(NoteEntryFile{path, name, NoteForwardRules::normalizeWildcardMime(file.mime, name), *size});
  }
  co_return out;
}

QString NotesChatScreenController::partialForwardText(const QStringList& missing) {
  QStringList quoted;
  for (const QString& name : missing) quoted << QStringLiteral("«") + name + QStringLiteral("»");
  return QStringLiteral("Заметка переслана без файлов: ") + quoted.join(QStringLiteral(", "));
}

// Runs the whole job: mark the note, make its files local, send them or the text alone, then
// report. Errors are caught inside, so the caller sees no exception from the sends. The job goes
// on when the screen closes, because the work after the first await uses only locals and copied
// ports.
QCoro::Task<void> NotesChatScreenController::forward(QString noteId, int64_t chatId) {
  QPointer<NotesChatScreenController> self(this);
  const std::optional<NoteEntry> note = entry(noteId);
  if (!note || _forwarding.contains(noteId)) co_return;
  // Done before the first suspension, so a second call for the same note returns at the check
  // above.
  _forwarding.insert(noteId);
  Q_EMIT changed();
  ForwardPorts ports = _ports.forward;
  if (ports.info) ports.info(QStringLiteral("Пересылка запущена"));
  // The job's own folder: server files are written there and it goes with the job.
  QTemporaryDir folder(ports.tempRoot + QStringLiteral("/tamrix_note_forward_XXXXXX"));
  bool ok = false;
  QStringList missing;
  try {
    if (ports.preload) ports.preload(chatId);
    if (!folder.isValid()) throw AppException(QStringLiteral("cannot create a temporary folder"));
    // The call on this object is made before any suspension, while the controller is certain to
    // exist.
    auto materializing = materializeFiles(note->files, folder.path());
    const Materialized made = co_await materializing;
    const std::vector<NoteEntryFile>& files = made.files;
    // Kept outside the try block's scope, as the closing message needs the names.
    missing = made.missing;
    const QString payload = NoteForwardRules::payload(*note);
    // Without this a note made only of files would go out as a bare header. When the note has
    // text, that text is sent and the absent files are named in the warning.
    if (!note->files.empty() && files.empty() && note->text.trimmed().isEmpty())
      throw AppException(QStringLiteral("Файлы заметки недоступны для пересылки"));
    if (!files.empty()) {
      for (size_t i = 0; i < files.size(); ++i) {
        const NoteEntryFile& f = files[i];
        // Only the first file carries the caption: three files go out with the payload, "" and "".
        // Each send is awaited before the next, which keeps the note's order, and a throw skips
        // the rest. The MIME type is settled here because the notes' own local files reach this
        // point with their stored type.
        auto sending = ports.sendFile(chatId, i == 0 ? payload : QString(), f.path, f.name,
                                      NoteForwardRules::normalizeWildcardMime(f.mime, f.path));
        co_await sending;
      }
    } else {
      auto sending = ports.sendText(chatId, payload);
      co_await sending;
    }
    ok = true;
  } catch (...) {
    AppLogger::instance().d(QStringLiteral("Notes forward error: ") +
                            exceptionMessage(std::current_exception(), QStringLiteral("error")));
  }
  // The toasts and the flag only while the screen is there; the job itself always ends here.
  if (!self || self->_stopped) co_return;
  // A forward that left files out says which: "Заметка переслана" would tell them sent.
  if (ok && missing.isEmpty() && ports.success) ports.success(QStringLiteral("Заметка переслана"));
  if (ok && !missing.isEmpty() && ports.warning) ports.warning(partialForwardText(missing));
  if (!ok && ports.error) ports.error(QStringLiteral("Не удалось переслать заметку"));
  // Cleared before the signal, so a listener that asks isForwarding already gets false.
  self->_forwarding.remove(noteId);
  Q_EMIT self->changed();
}

}  // namespace tamrix
