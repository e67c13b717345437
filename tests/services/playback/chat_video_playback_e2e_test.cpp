// An encrypted chat video made playable with the real end-to-end services: sealed for this device
// by the message encryption service (the payload cipher's format), its file key unwrapped by
// `UnifiedDecryptService`, decrypted straight into the playable copy.
#include "features/conversation/widgets/media/media_scene.h"
#include "services/crypto/crypto_primitives.h"
#include "services/e2e/decrypted_media_cache_service.h"
#include "services/e2e/message_encryption_fixture.h"
#include "services/e2e/unified_decrypt_service.h"
#include "services/playback/chat_video_playback_service.h"

#include <QDir>

using tamrix::ChatVideoPlaybackService;
using tamrix::Json;
using tamrix::testing::MessageEncryptionFixture;
using tamrix::testing::runTask;

namespace {

class EncryptedPlayback : public MessageEncryptionFixture {};

TEST_F(EncryptedPlayback, AVideoSealedForThisDeviceIsDecryptedStraightIntoItsCopy) {
  installOwnKeys(0);
  tamrix::testing::MediaScene scene;
  const QByteArray plain = tamrix::crypto::randomBytes(5 * 1024 * 1024 + 7);
  const auto payload =
      runTask(messages->encryptFileForSending(plain, Json::array({memberMap(me.userId)}), identity, *api));
  ASSERT_TRUE(payload);
  scene.serve("/enc/v", QByteArray::fromBase64(QByteArray::fromStdString((*payload)["encrypted_bytes"])),
              "application/octet-stream");
  tamrix::DecryptedMediaCacheService decrypted(scene.app, scene.clock);
  decrypted.setSlot(QString("AB12CD"));
  ChatVideoPlaybackService playback(scene.app, *scene.media, decrypted, scene.clock);
  playback.setSlot(QString("AB12CD"));
  tamrix::UnifiedDecryptService unified(*messages);

  ChatVideoPlaybackService::Request request;
  request.url = scene.own.baseUrl() + "/enc/v";
  request.fileName = QString("clip.mp4");
  request.file = Json{{"id", 5},
                      {"encrypted_payload", true},
                      {"nonce", (*payload)["nonce"]},
                      {"mac", (*payload)["mac"]},
                      {"encrypted_keys", (*payload)["encrypted_keys"]},
                      {"encrypted_keys_meta", (*payload)["encrypted_keys_meta"]}};
  const QString path = runTask(playback.resolvePlayableFile(request,
                                                            ChatVideoPlaybackService::decryptorFor(unified, identity),
                                                            ChatVideoPlaybackService::keyUnwrapperFor(unified, identity)));
  EXPECT_EQ(scene.read(path), plain);
  EXPECT_TRUE(path.endsWith(".mp4"));
  // Straight into the copy: the whole-file path would have left the plaintext in the decrypted-media
  // cache as well.
  EXPECT_TRUE(QDir(scene.app + "/decrypted-media-cache/AB12CD").entryList(QDir::Files).isEmpty());
}

}  // namespace
