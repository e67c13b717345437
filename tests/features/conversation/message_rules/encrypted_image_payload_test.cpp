/*
 * Checks that the per-recipient keys of an encrypted image are brought to one map, whatever form
 * they arrive in, and that the signature built from them depends on content and not on layout. The
 * second test feeds one payload in two layouts and expects equal signatures.
 */
#include "features/conversation/message_rules/encrypted_image_payload.h"

#include <gtest/gtest.h>

namespace encrypted_image_payload_test {

using namespace tamrix;

namespace {

TEST(EncryptedImagePayload, KeyMapsAreReadFromEveryForm) {
  // The device id joins the user id as "7:mac-1"; a missing or empty one leaves the bare user id.
  // Entries lacking a user or a key, and elements that are not objects, are skipped without
  // spoiling the rest.
  const char* list = R"([{"user_id":7,"device_id":"mac-1","key":"k"},{"userId":9,"encrypted_key":"k2"},)"
                     R"({"device_id":"x","key":"no user"},{"user_id":3},"stray"])";
  // A result of nullopt means no usable key was found, which covers blank or unparsable text, a
  // number, null and a list whose entries are all skipped.
  const struct {
    Json value;
    std::optional<Json> expected;
  } cases[] = {
      {Json::parse(list), Json::parse(R"({"7:mac-1":"k","9":"k2"})")},
      {Json(list), Json::parse(R"({"7:mac-1":"k","9":"k2"})")},
      {Json(R"(  {"7":"k"}  )"), Json::parse(R"({"7":"k"})")},
      {Json::parse(R"([{"user_id":"5","device_id":"","key":"k"}])"), Json::parse(R"({"5":"k"})")},
      {Json("not json"), std::nullopt},
      {Json("  "), std::nullopt},
      {Json::parse(R"([{"user_id":3}])"), std::nullopt},
      {Json(12), std::nullopt},
      {Json(), std::nullopt},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(EncryptedImagePayload::normalizeKeyMap(c.value), c.expected) << c.value.dump();
  }
}

TEST(EncryptedImagePayload, SignatureIsStableAcrossKeyOrderAndForms) {
  const Json a = Json::parse(R"({"id":77,"nonce":"n","mac":"m","encrypted_keys":{"9":"k2","7:mac-1":"k"}})");
  // Differs from the first payload in a textual id, in the order of the keys and in holding them
  // as a JSON list inside a string.
  const Json b = Json::parse(
      R"({"id":"77","nonce":"n","mac":"m",)"
      R"("encrypted_keys":"[{\"userId\":9,\"key\":\"k2\"},{\"user_id\":7,\"device_id\":\"mac-1\",\"key\":\"k\"}]"})");
  EXPECT_EQ(EncryptedImagePayload::signature(a), EncryptedImagePayload::signature(b));
  EXPECT_EQ(EncryptedImagePayload::signature(a),
            R"({"id":"77","nonce":"n","mac":"m","keys":{"7:mac-1":"k","9":"k2"},"keys_meta":{}})");
  // Works on a copy, so the comparison below still has the untouched payload; a changed nonce must
  // change the signature.
  Json c = a;
  c["nonce"] = "other";
  EXPECT_NE(EncryptedImagePayload::signature(a), EncryptedImagePayload::signature(c));
}

}  // namespace

}  // namespace encrypted_image_payload_test
