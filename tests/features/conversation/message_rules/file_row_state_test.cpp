/*
 * Checks what a file message's row shows at each stage of its transfer: error icon or retry
 * button, error line, status label and pipeline bar. Each case builds a message from a JSON file
 * map and a send status, then compares the resulting FileRowState field by field.
 */
#include "features/conversation/message_rules/file_row_state.h"

#include <gtest/gtest.h>

namespace file_row_state_test {

using namespace tamrix;

namespace {

// The JSON goes under the "file" key of the metadata. It has to be well formed, since Json::parse
// throws on bad text.
Message fileMessage(const char* file, MessageSendStatus status) {
  Message m;
  m.type = MessageType::file;
  m.sendStatus = status;
  m.metadata = std::make_shared<const Json>(Json{{"file", Json::parse(file)}});
  return m;
}

TEST(FileRowState, PipelineAndLinesByStage) {
  // With progress 0.996 the status label cuts 99.6 to 99% while the bar's label rounds it to 100%.
  // A nullopt bar value means the stage has no measurable progress, as when queued or encrypting;
  // "uploaded" holds the bar at 0.95 because the message itself is still being sent. An error text
  // of spaces counts as none, and a real one is trimmed.
  const struct {
    const char* file;
    MessageSendStatus status;
    bool canRetry;
    FileRowState expected;
  } cases[] = {
      {R"({"name":"a.zip","pipeline_stage":"queued"})",
       MessageSendStatus::sent,
       false,
       {false, false, "", "В очереди", true, std::nullopt, "Подготовка файла..."}},
      // The bar rounds, the status label cuts.
      {R"({"name":"a.zip","pipeline_stage":"uploading","upload_progress":0.996})",
       MessageSendStatus::sending,
       false,
       {false, false, "", "Загрузка 99%", true, 0.996, "Загрузка 100%"}},
      {R"({"name":"a.zip","pipeline_stage":"uploaded"})",
       MessageSendStatus::sending,
       false,
       {false, false, "", "Файл загружен", true, 0.95, "Отправка сообщения..."}},
      {R"({"name":"a.zip","pipeline_stage":"encrypting"})",
       MessageSendStatus::sending,
       false,
       {false, false, "", "Шифрование", true, std::nullopt, "Шифрование файла..."}},
      // Stages are compared exactly in the row.
      {R"({"name":"a.zip","pipeline_stage":"Queued"})",
       MessageSendStatus::sent,
       false,
       {false, false, "", "В очереди", false, std::nullopt, ""}},
      // Failed without an error text and without retry: the icon alone.
      {R"({"name":"a.zip","upload_error":"  "})",
       MessageSendStatus::failed,
       false,
       {true, false, "", "", false, std::nullopt, ""}},
      {R"({"name":"a.zip","upload_error":" Файл слишком большой "})",
       MessageSendStatus::failed,
       true,
       {false, true, "Файл слишком большой", "", false, std::nullopt, ""}},
      {R"({"name":"a.zip","url":"https://h/a.zip"})", MessageSendStatus::sent, false, {}},
  };
  for (const auto& c : cases) {
    // Retry is passed in rather than read from the message; in the failed cases it decides between
    // the icon and the button.
    const FileRowState s = FileRowState::forMessage(fileMessage(c.file, c.status), c.canRetry);
    // Separate comparisons let a failure name the differing field along with the file JSON that
    // caused it.
    EXPECT_EQ(s.errorIcon, c.expected.errorIcon) << c.file;
    EXPECT_EQ(s.retryButton, c.expected.retryButton) << c.file;
    EXPECT_EQ(s.errorLine, c.expected.errorLine) << c.file;
    EXPECT_EQ(s.statusLabel, c.expected.statusLabel) << c.file;
    EXPECT_EQ(s.pipeline, c.expected.pipeline) << c.file;
    EXPECT_EQ(s.pipelineValue, c.expected.pipelineValue) << c.file;
    EXPECT_EQ(s.pipelineLabel, c.expected.pipelineLabel) << c.file;
  }
}

}  // namespace

}  // namespace file_row_state_test
