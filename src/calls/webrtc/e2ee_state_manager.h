#pragma once

#include <QObject>
#include <QPointer>
#include <QSet>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <memory>
#include <vector>

namespace tamrix {

class Clock;
class ClockTimer;
class FrameCryptor;
class RemoteLoggerService;

enum class E2EECryptorKind { sender, receiver };

// The registry of a call's frame cryptors: it enables a cryptor exactly when its participant's
// key is installed, disables it when that key goes away, moves a cryptor to another participant
// when a track is rebound, tells the owner when a received track waited 8 s for its key, and
// disposes every cryptor when the call ends.
class E2EEStateManager : public QObject {
  Q_OBJECT
public:
  using KeyWaitTimeout =
      std::function<void(const QString& participantId, const QString& trackId, const QString& cryptorId)>;
  static constexpr std::chrono::milliseconds kKeyWait{8000};

  E2EEStateManager(Clock& clock, RemoteLoggerService& remote, QObject* parent = nullptr);
  ~E2EEStateManager() override;

  void setOnKeyWaitTimeout(KeyWaitTimeout handler) { _onKeyWaitTimeout = std::move(handler); }

  // Replaces an entry of the same id (disabled and disposed first); a receiver still without key
  // starts its one key wait.
  void registerCryptor(std::shared_ptr<FrameCryptor> cryptor, const QString& cryptorId, E2EECryptorKind kind,
                       const QString& participantId, const QString& trackId);
  void markKeyAvailable(const QString& participantId);
  void markKeyMissing(const QString& participantId);
  // Hands the not yet enabled provisional ("pending_…") receivers of this participant's own
  // connection ("recv:<participant>:…") to the participant and enables them; how many.
  int forceEnableForParticipant(const QString& participantId);
  void updateParticipantBinding(const QString& cryptorId, const QString& participantId);
  void disposeAll();

  // What the call screens and tests read.
  bool isEnabled(const QString& cryptorId) const;
  QStringList cryptorIds() const;
  std::shared_ptr<FrameCryptor> cryptor(const QString& cryptorId) const;
  QString participantOf(const QString& cryptorId) const;
  bool hasKey(const QString& participantId) const { return _participantsWithKeys.contains(participantId); }

private:
  struct Entry {
    QString cryptorId;
    QString trackId;
    QString participantId;
    E2EECryptorKind kind = E2EECryptorKind::sender;
    std::shared_ptr<FrameCryptor> cryptor;
    QPointer<ClockTimer> keyWaitTimer;
    bool enabled = false;
  };
  Entry* _find(const QString& cryptorId);
  const Entry* _find(const QString& cryptorId) const;
  void _applyState(Entry& entry);
  void _armKeyWaitTimer(Entry& entry);
  void _keyWaitFired(const QString& cryptorId, ClockTimer* timer);
  void _enable(Entry& entry);
  void _disable(Entry& entry);
  void _dispose(Entry& entry);

  Clock& _clock;
  RemoteLoggerService& _remote;
  std::vector<std::unique_ptr<Entry>> _entries;
  QSet<QString> _participantsWithKeys;
  QStringList _keyOrder;  // `_participantsWithKeys` in the order the keys came, for the logs
  KeyWaitTimeout _onKeyWaitTimeout;
};

QString e2eeCryptorKindName(E2EECryptorKind kind);

}  // namespace tamrix
