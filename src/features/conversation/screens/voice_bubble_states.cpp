/*
 * Gives voice rows their bubble state, joined from the message itself, the player's playback and
 * whether the audio is already on this device. decorate fills a row from an entry kept under the
 * message's stable id and starts an availability check when none has been made. Check results and
 * playback events update the entries later, raise their revision and emit changed, and the next
 * decorate hands the new values to the row. tap goes straight to the player, whose state signal
 * brings the outcome back.
 */
#include "features/conversation/screens/voice_bubble_states.h"

#include "features/conversation/message_rules/voice_message_map.h"
#include "features/voice/voice_player_service.h"

#include <QDateTime>
#include <QFileInfo>
#include <QUrl>

#include <algorithm>
#include <exception>

namespace tamrix {
namespace {

// Rethrowing is the way to reach the exception's type, so the pointer must not be null. Anything
// not derived from std::exception gets the fixed text.
QString errorText(std::exception_ptr error) {
  try {
    std::rethrow_exception(error);
  } catch (const std::exception& e) {
    return QString::fromUtf8(e.what());
  } catch (...) {
  }
  return QStringLiteral("unknown error");
}

// "HH:mm" of the source's `created_at` in local time; empty when it is missing or no time.
QString createdAtText(const Json& source) {
  const auto it = source.find("created_at");
  if (it == source.end() || !it->is_string()) return {};
  // The parsed time is converted before formatting: 10:15 UTC reads as 13:15 where local time is
  // UTC+3.
  const QDateTime at = QDateTime::fromString(toQString(it->get<std::string>()).trimmed(), Qt::ISODateWithMs);
  return at.isValid() ? at.toLocalTime().toString(QStringLiteral("HH:mm")) : QString();
}

// A local file the URL names that exists now.
bool namesLocalFile(const QString& url) {
  const QString trimmed = url.trimmed();
  if (trimmed.isEmpty()) return false;
  const QString path = trimmed.startsWith(QLatin1String("file://")) ? QUrl(trimmed).toLocalFile() : trimmed;
  // A web address is not an absolute path, so it fails here, as does a folder.
  return QFileInfo(path).isAbsolute() && QFileInfo(path).isFile();
}

bool isThis(const VoicePlaybackState& state, const QString& id) { return state.messageId && *state.messageId == id; }

}  // namespace

VoiceBubbleStates::VoiceBubbleStates(std::function<VoicePlayerService*()> player, QObject* parent)
    : QObject(parent), _player(std::move(player)) {}

// The player is asked for on first need, and asked for again on later calls while none is given.
// Once attached it is reused, so its state signal is connected just once for it.
VoicePlayerService* VoiceBubbleStates::_ensurePlayer() {
  if (_attached) return _attached;
  VoicePlayerService* player = _player ? _player() : nullptr;
  if (!player) return nullptr;
  _attached = player;
  _subscription = connect(player, &VoicePlayerService::stateChanged, this, &VoiceBubbleStates::_onPlayback);
  return player;
}

// A message that cannot be turned into a model yields nothing instead of throwing into row
// building or a tap.
std::optional<VoiceMessageModel> VoiceBubbleStates::modelOf(const Message& message, bool own) {
  try {
    return VoiceMessageModel::fromMessage(VoiceMessageMap::build(message), own);
  } catch (...) {
    return std::nullopt;
  }
}

void VoiceBubbleStates::decorate(MessageBubbleRow& row, int revision) {
  if (row.message.type != MessageType::voice) return;
  VoicePlayerService* player = _ensurePlayer();
  if (!player) return;
  const QString id = row.message.stableMessageId();
  Entry& entry = _entries[id];
  // The model is rebuilt for a new message revision only. An entry that has no model yet is tried
  // again even at the same revision.
  if (entry.messageRevision != revision || !entry.model) {
    entry.messageRevision = revision;
    std::optional<VoiceMessageModel> model = modelOf(row.message, row.isMine);
    if (!model) return;
    const bool idChanged = !entry.model || entry.model->messageId() != model->messageId();
    entry.model = model;
    VoiceBubbleState base;
    base.messageId = model->messageId();
    base.duration = model->duration();
    // Waveform values are percentages: 50 becomes 0.5, and 130 is held at 1.0.
    for (int v : model->waveform()) base.amplitudes.push_back(std::clamp(v / 100.0, 0.0, 1.0));
    base.encrypted = model->isEncrypted();
    base.listened = model->isListened();
    base.needsCryptoRefresh = model->needsCryptoMetadataRefresh();
    base.sending = VoiceMessageMap::isSending(row.message);
    base.uploadProgress = VoiceMessageMap::uploadProgress(row.message);
    base.createdAt = createdAtText(model->source());
    entry.base = base;
    _rows.insert(model->messageId(), id);
    // A new revision of the same message keeps its playback and availability, so an edit does not
    // cause another check.
    if (idChanged) {
      // Another message in the row: its own state and availability are found anew.
      const VoicePlaybackState current = player->state();
      // The player may already be on this message, and its earlier signals did not reach this
      // entry, so the current state is read directly.
      entry.playback = isThis(current, model->messageId()) ? std::optional<VoicePlaybackState>(current) : std::nullopt;
      entry.cached = entry.known = entry.checking = false;
    }
  }
  row.hasVoicePlayer = true;
  VoiceBubbleState state = entry.base;
  state.playback = entry.playback.value_or(VoicePlaybackState{});
  state.cached = entry.cached;
  state.availabilityKnown = entry.known;
  row.voice = std::move(state);
  // Either flag holds back a second check, however often the row is rebuilt while one is running.
  if (!entry.known && !entry.checking) _check(id, *entry.model);
}

void VoiceBubbleStates::_touch(Entry& entry) {
  ++entry.revision;
  Q_EMIT changed();
}

// A local file or a hit in the player's quick lookup settles the answer at once; otherwise the
// disk is asked asynchronously.
void VoiceBubbleStates::_check(const QString& stableId, VoiceMessageModel model) {
  ++_availabilityChecks;
  Entry& entry = _entries[stableId];
  if (namesLocalFile(model.url()) || (_attached && _attached->isMessageCached(model))) {
    entry.cached = entry.known = true;
    ++entry.revision;
    // Said after the row that asked has been built.
    QMetaObject::invokeMethod(this, &VoiceBubbleStates::changed, Qt::QueuedConnection);
    return;
  }
  // Set before the call because the coroutine may run to its end at once, and its clearing of the
  // flag would then be overwritten.
  entry.checking = true;
  auto check = _checkOnDisk(QPointer<VoiceBubbleStates>(this), _attached, stableId, std::move(model));
  // The task starts by itself and goes on after its handle is dropped, so nothing here waits for
  // it.
  Q_UNUSED(check);
}

// Works through guarded pointers because this object or the player may be deleted while the disk
// is being read. Without a player, or when the lookup throws, the message is recorded as known and
// not cached.
QCoro::Task<void> VoiceBubbleStates::_checkOnDisk(QPointer<VoiceBubbleStates> self, QPointer<VoicePlayerService> player,
                                                  QString stableId, VoiceMessageModel model) {
  bool cached = false;
  if (player) {
    try {
      auto check = player->isMessageCachedOnDisk(model);
      cached = co_await std::move(check);
    } catch (...) {
    }
  }
  if (!self) co_return;
  // The entry is looked up afresh after the wait. If the row holds another message by now, the
  // result is dropped and the flags stay as that message's own check left them.
  auto it = self->_entries.find(stableId);
  if (it == self->_entries.end() || !it->model || it->model->messageId() != model.messageId()) co_return;
  it->checking = false;
  it->cached = cached;
  it->known = true;
  self->_touch(*it);
}

void VoiceBubbleStates::_onPlayback(const VoicePlaybackState& state) {
  // A state without a message (after a stop) changes no bubble.
  if (!state.messageId || state.messageId->isEmpty()) return;
  bool touched = false;
  for (auto it = _entries.begin(); it != _entries.end(); ++it) {
    if (!it->model) continue;
    if (it->model->messageId() == *state.messageId) {
      it->playback = state;
      // In these states the audio is at hand, so availability is settled without a check.
      if (state.status == VoicePlaybackStatus::playing || state.status == VoicePlaybackStatus::paused ||
          state.status == VoicePlaybackStatus::completed)
        it->cached = it->known = true;
      ++it->revision;
      touched = true;
    } else if (it->playback) {
      // Another message plays now: this one is back at rest.
      it->playback.reset();
      ++it->revision;
      touched = true;
    }
  }
  if (touched) Q_EMIT changed();
}

void VoiceBubbleStates::tap(const Message& message, bool own, std::function<void()> refresh,
                            std::function<void(QString)> error) {
  VoicePlayerService* player = _ensurePlayer();
  if (!player) return;
  std::optional<VoiceMessageModel> model = modelOf(message, own);
  if (!model) return;
  if (VoiceMessageMap::isSending(message)) return;
  const VoicePlaybackState current = player->state();
  // Further taps are ignored while this message is being fetched, so they cannot toggle it again
  // midway. Another message loading does not block the tap.
  if (isThis(current, model->messageId()) &&
      (current.status == VoicePlaybackStatus::downloading || current.status == VoicePlaybackStatus::loading))
    return;
  // The refresh is only started here; playback goes ahead without waiting for a result.
  if (model->needsCryptoMetadataRefresh() && refresh) refresh();
  auto toggle = _toggle(QPointer<VoicePlayerService>(player), *model, std::move(error));
  Q_UNUSED(toggle);
}

QCoro::Task<void> VoiceBubbleStates::_toggle(QPointer<VoicePlayerService> player, VoiceMessageModel model,
                                             std::function<void(QString)> error) {
  if (!player) co_return;
  std::optional<QString> failure;
  try {
    auto toggle = player->toggle(std::move(model));
    co_await std::move(toggle);
  } catch (...) {
    failure = errorText(std::current_exception());
  }
  // Reported outside the try block, so an exception from the callback itself is not taken for a
  // playback failure. Without a callback the failure is silent.
  if (failure && error) error(QStringLiteral("Голосовое: ") + *failure);
}

}  // namespace tamrix
