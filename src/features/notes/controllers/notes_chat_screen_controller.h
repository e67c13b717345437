#pragma once

#include "features/composer/controllers/chat_attachment_rules.h"
#include "features/notes/controllers/notes_timeline_rules.h"

#include <QCoroTask>
#include <QDate>
#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

namespace tamrix {

class Clock;
class ClockTimer;
class NotesChatService;

// The local notes screen without its widgets: the timeline rows of the service's notes under the
// search (220 ms after typing stops) and the day filter, the composer's three external sends that
// turn text, attachments and voice into local notes, and the forwarding of a note into a chat in
// the background (its files made local first, server files downloaded into a fresh
// "tamrix_note_forward_" folder that goes when the job ends).
class NotesChatScreenController : public QObject {
  Q_OBJECT
public:
  static constexpr std::chrono::milliseconds kSearchDebounce{220};
  // A server file that sends nothing for this long fails, as the media cache's downloads do.
  static constexpr std::chrono::milliseconds kDownloadStall{15000};

  struct ForwardPorts {
    std::function<void(int64_t chatId)> preload;
    std::function<QCoro::Task<void>(int64_t chatId, QString text)> sendText;
    std::function<QCoro::Task<void>(int64_t chatId, QString caption, QString path, QString name, QString mime)>
        sendFile;
    // The resolved place of a stored path (a local path or a URL).
    std::function<QString(QString stored)> resolve;
    // Writes a server file to `target` and gives its size, none when it cannot be had (status
    // outside 2xx, stall, error).
    std::function<QCoro::Task<std::optional<qint64>>(QString url, QString target)> download;
    // Whether a local path is a file of the notes' own folder: nothing else is ever sent.
    std::function<bool(QString path)> owns;
    std::function<void(QString)> info;
    std::function<void(QString)> success;
    // A forward that went out without some of the note's files.
    std::function<void(QString)> warning;
    std::function<void(QString)> error;
    // Where the job's temporary folders go.
    QString tempRoot;
  };
  struct Ports {
    QPointer<NotesChatService> notes;
    Clock* clock = nullptr;
    // Attaches the REST client, the session and the chat service and awaits the service's init.
    std::function<QCoro::Task<void>()> initialize;
    ForwardPorts forward;
  };

  NotesChatScreenController(Ports ports, std::optional<QString> search, QObject* parent = nullptr);
  ~NotesChatScreenController() override;

  QCoro::Task<void> start();
  void stop();

  bool isLoading() const { return _loading; }
  // The skeletons show while loading and the service has not finished its init.
  bool showsSkeletons() const;
  const QString& searchQuery() const { return _query; }
  const std::optional<QDate>& selectedDay() const { return _day; }
  const std::vector<NotesTimelineRules::Row>& rows() const { return _rows; }
  bool hasNotes() const;
  bool notesVisible() const;
  bool isForwarding(const QString& noteId) const { return _forwarding.contains(noteId); }
  std::optional<NoteEntry> entry(const QString& id) const;
  // The oldest and newest day of all the service's notes, whatever the filters.
  std::optional<std::pair<QDate, QDate>> daySpanOfAll() const;

  // Each change of the search field: a blank text applies at once, another 220 ms later.
  void searchChanged(const QString& text);
  void setSelectedDay(const std::optional<QDate>& day);
  void toggleVisible();
  void togglePinned(const QString& id);
  void deleteEntry(const QString& id);

  // The composer's external sends.
  QCoro::Task<void> sendText(QString text);
  QCoro::Task<void> sendAttachments(QList<ComposeAttachmentPayload> attachments, QString caption);
  QCoro::Task<void> sendVoice(QString path, QString codec);
  static NoteEntryFile voiceFile(const QString& path, const QString& codec, int64_t size);

  // Marks the note as being forwarded and runs the job into `chatId`; nothing while it already is.
  QCoro::Task<void> forward(QString noteId, int64_t chatId);
  struct Materialized {
    std::vector<NoteEntryFile> files;  // made local, in note order
    QStringList missing;               // the names of those that could not be
  };
  // The note's files made local; each download goes into a folder of its own inside `folder`.
  QCoro::Task<Materialized> materializeFiles(std::vector<NoteEntryFile> files, QString folder);
  // What a forward that left files out says.
  static QString partialForwardText(const QStringList& missing);

Q_SIGNALS:
  void changed();

private:
  void _rebuild();

  Ports _ports;
  QString _query;
  std::optional<QDate> _day;
  bool _loading = true;
  bool _stopped = false;
  QSet<QString> _forwarding;
  std::vector<NotesTimelineRules::Row> _rows;
  ClockTimer* _debounce = nullptr;
  QString _pendingQuery;
};

}  // namespace tamrix
