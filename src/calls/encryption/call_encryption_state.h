#pragma once

#include <QString>

namespace tamrix {

// How one remote participant's media is protected: a track waits for its key, the key is
// installed and the track is live, or the media runs unencrypted after the user agreed.
enum class EncryptionStatus { pending, secure, fallback };

// The call as a whole, in the order the call screen selects by.
enum class CallEncryptionState { pending, secure, partial, fallback };

inline QString encryptionStatusName(EncryptionStatus status) {
  switch (status) {
    case EncryptionStatus::pending:
      return QStringLiteral("pending");
    case EncryptionStatus::secure:
      return QStringLiteral("secure");
    case EncryptionStatus::fallback:
      return QStringLiteral("fallback");
  }
  return QStringLiteral("pending");
}

inline QString callEncryptionStateName(CallEncryptionState state) {
  switch (state) {
    case CallEncryptionState::pending:
      return QStringLiteral("pending");
    case CallEncryptionState::secure:
      return QStringLiteral("secure");
    case CallEncryptionState::partial:
      return QStringLiteral("partial");
    case CallEncryptionState::fallback:
      return QStringLiteral("fallback");
  }
  return QStringLiteral("pending");
}

}  // namespace tamrix
