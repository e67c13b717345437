/*
 * Checks how wrapped keys and cipher fields are found in loosely shaped message JSON, without
 * decrypting anything. One half turns key sources (maps, row lists, JSON texts) into a single map
 * from "user:device" ids to keys, then asks for one user's candidates in the order they are to be
 * tried. The other half looks for ciphertext, nonce, mac and key blobs in the root, "audio" and
 * "file" objects of a message, where the order of names and of layers decides which value wins.
 * The tests share no state, so each can run alone.
 */
#include "services/crypto/e2e_payload_extractor.h"

#include "services/crypto/e2e_key_material.h"

#include <gtest/gtest.h>

using tamrix::Json;

namespace {

TEST(WrappedKeyCandidates, OrderDeduplicationAndCap) {
  // The two maps are joined by id: a plain key text becomes an object under "key", with the
  // metadata fields beside it. "123:M" has metadata but no key, so it must not turn up among the
  // candidates below.
  const Json map = tamrix::combineEncryptedKeySourcesMessagingStyle(
                       Json{{"123:A", "k1"}, {"123", "k2"}, {"123:B", "k3"}, {"1234", "k4"}, {"123:C", "k1"}},
                       Json{{"123:A", {{"version", 2}}}, {"123:M", {{"source", "meta only"}}}})
                       .value();
  EXPECT_EQ(map["123:A"], (Json{{"key", "k1"}, {"version", 2}}));
  struct Case {
    std::optional<QString> device;
    QStringList expected;
  };
  // For device "B" the exact entry k3 leads, then the bare user entry k2, then the other devices,
  // which gives k3, k2, k1. "123:C" repeats k1 and is dropped, and "1234" is another user although
  // its id begins with 123. An absent, empty or unknown device has no exact entry, so the bare one
  // leads.
  const Case cases[] = {
      {QString("B"), {"k3", "k2", "k1"}},
      {std::nullopt, {"k2", "k1", "k3"}},
      {QString(""), {"k2", "k1", "k3"}},
      {QString("Z"), {"k2", "k1", "k3"}},
  };
  for (const Case& c : cases) EXPECT_EQ(tamrix::wrappedKeyCandidatesForUser(map, 123, c.device), c.expected);

  // Twelve different keys exceed the limit of eight. The list is cut, but the callback receives
  // the count before the cut, 12.
  Json many = Json::object();
  for (int i = 0; i < 12; ++i) many["7:d" + std::to_string(i)] = "w" + std::to_string(i);
  int reported = 0;
  const QStringList capped =
      tamrix::wrappedKeyCandidatesForUser(many, 7, std::nullopt, [&](int total) { reported = total; });
  EXPECT_EQ(capped.size(), 8);
  EXPECT_EQ(capped.first(), "w0");
  EXPECT_EQ(reported, 12);
  EXPECT_EQ(tamrix::resolveEncryptedKeysForDevice(many, Json(), 7, std::nullopt), capped);
  // Without a user id no entry can be matched, so the answer is an empty list and not every key in
  // the map.
  EXPECT_TRUE(tamrix::resolveEncryptedKeysForDevice(many, Json(), std::nullopt, std::nullopt).isEmpty());
}

TEST(WrappedKeyCandidates, RowListsAndJsonTextsEqualTheMap) {
  // User 5 appears once as a number and once as a text, with different field spellings, and both
  // rows must end up under the same user. The row without a device becomes the bare id "5".
  const Json rows = Json::array({{{"userId", 5}, {"deviceId", "D1"}, {"wrappedKey", "a"}},
                                 {{"user_id", "5"}, {"encrypted_key", "b"}},
                                 {{"userId", 6}},                      // no wrapped key: skipped
                                 {{"deviceId", "X"}, {"key", "c"}}});  // no user id: skipped
  const Json asMap{{"5:D1", "a"}, {"5", "b"}};
  EXPECT_EQ(tamrix::normalizeEncryptedKeysInput(rows), asMap);
  EXPECT_EQ(tamrix::normalizeEncryptedKeysInput(Json(rows.dump())), asMap);
  EXPECT_EQ(tamrix::normalizeEncryptedKeysInput(Json(Json(rows.dump()).dump())), asMap);  // a JSON string of the text
  // Unreadable text and a bare number give no map at all, which callers can tell from an empty
  // map.
  EXPECT_EQ(tamrix::normalizeEncryptedKeysInput(Json("not json")), std::nullopt);
  EXPECT_EQ(tamrix::normalizeEncryptedKeysInput(Json(42)), std::nullopt);
  for (const Json& input : {rows, Json(rows.dump()), asMap}) {
    auto combined = tamrix::combineEncryptedKeySourcesMessagingStyle(input, Json());
    EXPECT_EQ(tamrix::wrappedKeyCandidatesForUser(*combined, 5, QString("D1")), (QStringList{"a", "b"}));
  }
  EXPECT_EQ(tamrix::combineEncryptedKeySourcesMessagingStyle(Json(), Json::object()), std::nullopt);
}

TEST(PayloadExtractor, NamesOutrankLayers) {
  const Json message{{"cipher_text", "root-cipher"},
                     {"iv", "root-iv"},
                     {"nonce", 12},  // not a text: ignored by text decryption
                     {"mac", "  "},
                     {"audio", {{"encrypted_text", "audio-cipher"}, {"audio_nonce", "audio-nonce"}}},
                     {"file", {{"nonce", "file-nonce"}, {"tag", "file-tag"}}}};
  // Each name is tried in all layers before the next name. "encrypted_text" in audio therefore
  // beats "cipher_text" at the root, and "nonce" in file beats both "iv" at the root and
  // "audio_nonce". The blank root mac counts as absent, so the search goes on to "tag" in file.
  const auto triplet = tamrix::e2ePickCiphertextNonceMacForTextDecrypt(message);
  EXPECT_EQ(triplet.ciphertext, QString("audio-cipher"));
  EXPECT_EQ(triplet.nonce, QString("file-nonce"));
  EXPECT_EQ(triplet.mac, QString("file-tag"));
  EXPECT_TRUE(triplet.isComplete());
  // Without the text-only flag the number counts through its text form.
  EXPECT_EQ(tamrix::e2eFirstFieldAcrossMaps({message}, tamrix::kE2eNonceNames, false), QString("12"));
  const Json rootNonce{{"nonce", "root"}, {"audio", {{"audio_nonce", "audio"}}}};
  EXPECT_EQ(tamrix::e2ePickCiphertextNonceMacForTextDecrypt(rootNonce).nonce, QString("root"));
  EXPECT_FALSE(tamrix::e2ePickCiphertextNonceMacForTextDecrypt(rootNonce).isComplete());
}

TEST(PayloadExtractor, BinaryAttachmentTest) {
  // The padded, capitalised subtype must still be recognised as voice. The later cases copy this
  // message and change one thing at a time.
  const Json voice{{"encrypted", true},
                   {"message_subtype", " Voice "},
                   {"audio", {{"audio_nonce", "n"}, {"audio_mac", "m"}, {"audio_encrypted_keys", {{"5", "w"}}}}}};
  EXPECT_TRUE(tamrix::e2eLooksLikeBinaryEncryptedAttachment(voice));
  Json withText = voice;
  withText["encrypted_text"] = "c";
  EXPECT_FALSE(tamrix::e2eLooksLikeBinaryEncryptedAttachment(withText));
  Json notEncrypted = voice;
  // Only the boolean true marks a message as encrypted; the text "true" does not.
  notEncrypted["encrypted"] = "true";
  EXPECT_FALSE(tamrix::e2eLooksLikeBinaryEncryptedAttachment(notEncrypted));
  Json noKeys = voice;
  noKeys["audio"].erase("audio_encrypted_keys");
  EXPECT_FALSE(tamrix::e2eLooksLikeBinaryEncryptedAttachment(noKeys));
  // A file id takes the place of the voice subtype here, and key metadata alone is enough as a
  // sign of wrapped keys. Without the file id the same fields describe an ordinary text message.
  const Json file{{"encrypted", true}, {"file_id", 9}, {"nonce", "n"}, {"mac", "m"}, {"encrypted_keys_meta", "x"}};
  EXPECT_TRUE(tamrix::e2eLooksLikeBinaryEncryptedAttachment(file));
  Json text = file;
  text.erase("file_id");
  EXPECT_FALSE(tamrix::e2eLooksLikeBinaryEncryptedAttachment(text));
}

TEST(PayloadExtractor, KeyBlobAcrossLayers) {
  const Json message{
      {"keys", "{\"5\":\"w\"}"},
      {"audio", {{"audio_encrypted_keys", Json::array({{{"userId", 5}, {"deviceId", "  "}, {"key", "r"}}})}}}};
  const auto voiceOrder = tamrix::layeredMapsVoiceAudioFirst(message);
  // "keys" comes before "audio_encrypted_keys" in the name order, so the root text wins.
  EXPECT_EQ(tamrix::e2eFindEncryptedKeysBlobAcrossLayers(voiceOrder, tamrix::kE2eWrappedKeyNames), (Json{{"5", "w"}}));
  // With only the audio name allowed, the row list is found and normalised. Its blank device id
  // counts as none, so the key is stored under "5" and not "5:  ".
  EXPECT_EQ(tamrix::e2eFindEncryptedKeysBlobAcrossLayers(voiceOrder, {"audio_encrypted_keys"}), (Json{{"5", "r"}}));
  EXPECT_EQ(tamrix::e2eFindEncryptedKeysBlobAcrossLayers(voiceOrder, {"missing"}), std::nullopt);
  // "audio" holds a text and not an object, so only the root and "file" count as layers.
  EXPECT_EQ(tamrix::layersRootAudioFile(Json{{"audio", "text"}, {"file", {{"a", 1}}}}).size(), 2u);
}

}  // namespace
