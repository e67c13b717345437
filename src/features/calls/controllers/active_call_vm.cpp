/*
 * Condenses the call's media state into a small comparable value. Each list is folded into one
 * number by `Hasher`, so equality compares those numbers and not the lists themselves. Scalar
 * fields are copied, and `hash` then folds the finished value, signatures included, into a single
 * number.
 */
#include "features/calls/controllers/active_call_vm.h"

#include <QHashFunctions>

#include <functional>

namespace tamrix {

namespace {

// An order-sensitive combiner: the same elements in another order give another value.
struct Hasher {
  size_t value;
  explicit Hasher(size_t seed) : value(seed) {}
  template <typename T>
  void add(const T& part) {
    // The previous value serves as the seed for the next part, which is what makes the order
    // count.
    value = qHashMulti(value, part);
  }
};

}  // namespace

ActiveCallVm ActiveCallVm::fromMedia(const CallScreenMedia& m) {
  ActiveCallVm vm;
  vm.isVideoCall = m.isVideoCall;
  vm.isGroupCall = m.isGroupCall;
  vm.isMicEnabled = m.isMicEnabled;
  vm.isLocalVideoOn = m.isLocalVideoOn;
  vm.hasLocalStream = m.hasLocalStream;
  vm.hasLocalVideo = m.isQuicVideoActive || (m.hasLocalStream && m.localStreamHasVideo);
  vm.canSwitchCamera = m.canSwitchCamera;

  // Each signature is seeded with its list's length. A participant field that is not added below
  // can change without changing the signature, so a field the tiles come to depend on has to be
  // added here.
  Hasher people(m.participants.size());
  for (const CallScreenParticipant& p : m.participants) {
    people.add(qint64(p.userId));
    people.add(p.isLocal);
    people.add(p.audioEnabled);
    people.add(p.videoEnabled);
    people.add(p.displayName);
    people.add(p.slotId);
  }
  vm.participantsSignature = people.value;

  Hasher streams(m.remoteStreams.size());
  for (const CallScreenStream& stream : m.remoteStreams) {
    streams.add(qint64(stream.userId));
    // Audio tracks are added before video tracks whatever their order in the stream, so swapping
    // an audio track with a video track changes nothing. Order within one kind still counts, and
    // tracks of other kinds are ignored.
    for (const char* kind : {"audio", "video"}) {
      for (const CallScreenTrack& track : stream.tracks) {
        if (track.kind != QLatin1String(kind)) continue;
        streams.add(QLatin1String(kind));
        streams.add(track.id);
        streams.add(track.enabled);
        streams.add(track.muted);
      }
    }
  }
  vm.remoteStreamsSignature = streams.value;

  Hasher routes(m.audioRouteOptions.size());
  // Only ids go in, so a new label on the same device does not show up as a change.
  for (const CallAudioDevice& device : m.audioRouteOptions) routes.add(device.id);
  vm.audioRoutesSignature = routes.value;

  if (m.selectedAudioOutput) vm.selectedAudioDeviceId = m.selectedAudioOutput->id;
  vm.peerName = m.peerName;
  vm.peerAvatarUrl = m.peerAvatarUrl;
  if (m.incomingInvite) vm.pendingInviteCallId = m.incomingInvite->callId;
  return vm;
}

size_t ActiveCallVm::hash() const {
  Hasher h(14);
  for (bool flag :
       {isVideoCall, isGroupCall, isMicEnabled, isLocalVideoOn, hasLocalStream, hasLocalVideo, canSwitchCamera})
    h.add(flag);
  h.add(participantsSignature);
  h.add(remoteStreamsSignature);
  h.add(audioRoutesSignature);
  // An absent text and an empty one hash alike, although `operator==` tells them apart. Equal
  // values still give equal hashes, which is what a hash must keep.
  for (const std::optional<QString>* text : {&selectedAudioDeviceId, &peerName, &peerAvatarUrl, &pendingInviteCallId})
    h.add(text->value_or(QString()));
  return h.value;
}

}  // namespace tamrix
