/*
 * Checks how file and audio details are drawn from a server message map and stored with a message.
 * The helper fileOf calls extractFileMetadata alone and looks at the file map it returns. The
 * helper map runs the full MessageMapper, so the later tests also see how that file map affects
 * attachments, message type and the audio entry. Both use the same base address.
 */
#include "features/chat/data/mappers/message_file_metadata.h"

#include "features/chat/data/mappers/message_mapper.h"

#include <gtest/gtest.h>

namespace message_file_metadata_test {

using namespace tamrix;

namespace {

// The base has a path so that two kinds of address can be told apart: "/files/a.pdf" resolves
// against the host root, while a download address keeps the /api/v1 prefix.
const QString kBase = QStringLiteral("https://chat.example.org/api/v1");

std::optional<Json> fileOf(const char* json) {
  return MessageFileMetadata::extractFileMetadata(Json::parse(json), kBase);
}

Message map(const char* json) { return MessageMapper::fromMap(Json::parse(json), kBase, nullptr, std::nullopt); }

TEST(MessageFileMetadata, SourcesOfTheFileMap) {
  const auto flat = fileOf(R"({"file_id":"f1","file_name":"a.pdf","file_url":"/files/a.pdf"})");
  ASSERT_TRUE(flat);
  // Comparing the text form makes key order and the explicit nulls for size and mime part of the
  // expectation.
  EXPECT_EQ(dumpJson(*flat),
            R"({"id":"f1","name":"a.pdf","size":null,"mime":null,"url":"https://chat.example.org/files/a.pdf",)"
            R"("previewUrl":"https://chat.example.org/files/a.pdf"})");
  // An empty metadata map leaves the flat fields in use; a metadata map that has content but no
  // file gives no result.
  EXPECT_TRUE(fileOf(R"({"file_id":"f1","file_name":"a.pdf","metadata":{}})"));
  EXPECT_FALSE(fileOf(R"({"file_id":"f1","file_name":"a.pdf","metadata":{"x":1}})"));
  EXPECT_EQ((*fileOf(R"({"metadata":{"file":{"id":"f2"}}})"))["url"],
            "https://chat.example.org/api/v1/files/f2/download");
  // An uploads path of a known file goes through the download endpoint.
  EXPECT_EQ((*fileOf(R"({"file":{"id":"f3","url":"uploads/x.bin"}})"))["url"],
            "https://chat.example.org/api/v1/files/f3/download");
}

TEST(MessageFileMetadata, DimensionsNamesAndRoundVideo) {
  EXPECT_EQ((*fileOf(R"({"file":{"id":1},"metadata":{"image_width":640}})"))["width"], 640);
  // A width of 0 is dropped, and the message's own top-level width does not replace it.
  EXPECT_FALSE(fileOf(R"({"file":{"id":1,"width":0},"width":640})")->contains("width"));
  // The message text serves as the name when it looks like a file name, after trimming; "hello"
  // does not, so the name is null.
  EXPECT_EQ((*fileOf(R"({"file":{"id":1},"text":" IMG_1.JPG "})"))["name"], "IMG_1.JPG");
  EXPECT_TRUE((*fileOf(R"({"file":{"id":1},"text":"hello"})"))["name"].is_null());
  EXPECT_EQ((*fileOf(R"({"file":{"name":"VideoCircle_1.mp4"}})"))["video_circle"], true);
  EXPECT_FALSE(MessageFileMetadata::isVideoByExtension(QStringLiteral("https://x/a.mp4?token=1")));
}

TEST(MessageFileMetadata, EncryptedImagePayload) {
  const char* encrypted = R"({"id":1,"encrypted":true,"nonce":"bm9uY2U=","mac":"bWFj","encrypted_keys":{"5:d1":"k"},
    "file":{"id":"f","name":"a.jpg","mime":"image/jpeg","preview_url":"/p/a.jpg"}})";
  const Message m = map(encrypted);
  EXPECT_TRUE(m.attachments.isEmpty());
  EXPECT_EQ(m.type, MessageType::image);
  const Json* file = m.metadataValue("file");
  ASSERT_TRUE(file);
  EXPECT_EQ((*file)["encrypted_payload"], true);
  EXPECT_EQ((*file)["nonce"], "bm9uY2U=");
  EXPECT_EQ((*file)["encrypted_keys"], Json({{"5:d1", "k"}}));

  // The same map without its nonce is treated as a plain file, so the preview becomes an
  // attachment again.
  const Message noNonce = map(R"({"id":1,"encrypted":true,"mac":"bWFj","encrypted_keys":{"5:d1":"k"},
    "file":{"id":"f","name":"a.jpg","mime":"image/jpeg","preview_url":"/p/a.jpg"}})");
  ASSERT_EQ(noNonce.attachments.size(), 1);
  EXPECT_EQ(noNonce.attachments[0], "https://chat.example.org/p/a.jpg");
  EXPECT_FALSE(noNonce.metadataValue("file")->contains("encrypted_payload"));
}

TEST(MessageFileMetadata, AudioEntry) {
  // Blank nonces in the message and in its audio map are passed over, so the salt "s1" is used.
  // Keys are merged: the message's u:1 wins over the file's, the empty u:2 is dropped and u:3
  // comes from the file.
  const Message fromMap = map(R"({"id":1,"nonce":" ","salt":"s1","encrypted_keys":{"u:1":"msg","u:2":""},
    "audio":{"nonce":"","file_id":"keep"},"file":{"id":"f","encrypted_keys":{"u:1":"file","u:3":"f3"}}})");
  const Json* audio = fromMap.metadataValue("audio");
  ASSERT_TRUE(audio);
  EXPECT_EQ((*audio)["nonce"], "s1");
  EXPECT_EQ((*audio)["file_id"], "keep");
  EXPECT_EQ((*audio)["encrypted"], false);
  EXPECT_EQ((*audio)["encrypted_keys"], Json({{"u:1", "msg"}, {"u:3", "f3"}}));
  EXPECT_EQ(fromMap.type, MessageType::voice);

  const Message flat = map(R"({"id":1,"audio_duration_ms":1500,"audio_waveform":[1,2],"file_id":"f9"})");
  EXPECT_EQ(dumpJson(*flat.metadataValue("audio")),
            R"({"duration_ms":1500,"waveform":[1,2],"codec":null,"sample_rate":null,"listened":false,)"
            R"("encrypted":false,"file_id":"f9","url":"https://chat.example.org/api/v1/files/f9/download"})");
}

}  // namespace

}  // namespace message_file_metadata_test
