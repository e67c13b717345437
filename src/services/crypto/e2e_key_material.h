#pragma once

#include "core/json.h"

#include <QString>
#include <QStringList>

#include <cstdint>
#include <functional>
#include <optional>

// How wrapped-key maps of any shape (map, list of rows, JSON text) are normalised and joined with
// their metadata, and which wrapped keys are tried for the own user and device.
namespace tamrix {

// The most wrapped keys tried for one message.
constexpr int kMaxWrappedKeyCandidates = 8;

// A map stays a map; a list of rows with a user id becomes a map keyed "user[:device]"; a text
// is parsed as JSON and normalised again. nullopt for anything else or an empty result.
std::optional<Json> normalizeEncryptedKeysInput(const Json& value);
// The row rules of the list form. `trimDeviceId`: a device id counts only when not blank.
Json encryptedKeyRowsToMap(const Json& rows, bool trimDeviceId);

// Key id -> entry map holding the wrapped key under "key" and the metadata members beside it.
std::optional<Json> combineEncryptedKeySourcesMessagingStyle(const Json& wrappedKeys, const Json& keyMetadata);

// The wrapped key of one combined entry (a text, or a map's "key"/"encrypted_key"/... member).
std::optional<QString> extractWrappedAesPayload(const Json& value);

// The exact device entry, then the bare user entry, then the user's other entries in map order;
// duplicates dropped, at most eight. `onCandidatesCapped` gets the map's total size when capped.
QStringList wrappedKeyCandidatesForUser(const Json& combined, int64_t userId, const std::optional<QString>& deviceId,
                                        const std::function<void(int)>& onCandidatesCapped = {});

// The candidates of the signed-in user on this device for a message's wrapped keys and metadata;
// empty without a user id. A capped list is reported as the remote warning
// "E2E_KEY_CANDIDATES_CAPPED". The caller supplies the user and device ids it knows.
QStringList resolveEncryptedKeysForDevice(const Json& wrappedKeys, const Json& keyMetadata,
                                          const std::optional<int64_t>& userId, const std::optional<QString>& deviceId);

}  // namespace tamrix
