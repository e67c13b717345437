/*
 * Derives what a file row shows of a transfer from the message's send status and its loosely typed
 * file info map. The fields are read into plain values first, then the error and status parts are
 * settled, and the pipeline block is filled last and only when there is no error. The bar's value
 * and its text are chosen separately and may follow different fields.
 */
#include "features/conversation/message_rules/file_row_state.h"

#include "features/chat/data/mappers/message_file_facts.h"
#include "services/uploads/upload_failure_text.h"
#include "utils/type_helpers.h"

#include <algorithm>
#include <cmath>

namespace tamrix {

FileRowState FileRowState::forMessage(const Message& message, bool canRetry) {
  FileRowState state;
  const Json info = MessageFileFacts::fileInfo(message).value_or(Json::object());
  // JSON null counts as absent, which lets the second spelling of the progress key take over. The
  // returned pointer points into `info`, so `info` must outlive it.
  auto field = [&info](const char* key) -> const Json* {
    const auto it = info.find(key);
    return it == info.end() || it->is_null() ? nullptr : &*it;
  };
  std::optional<double> progress;
  const Json* p = field("upload_progress");
  if (!p) p = field("uploadProgress");
  if (p) {
    // The finite test comes before the clamp because NaN would pass through it; 1.7 becomes 1.
    if (const std::optional<double> v = safeDouble(*p); v && std::isfinite(*v)) progress = std::clamp(*v, 0.0, 1.0);
  }
  // Exactly 0 and exactly 1 don't show a running upload by themselves; they need the `uploading`
  // flag.
  const bool between = progress && *progress > 0 && *progress < 1;
  const Json* flag = field("uploading");
  const bool uploading = (flag && safeBool(*flag)) || between;
  const Json* stageValue = field("pipeline_stage");
  const QString stage = stageValue && stageValue->is_string() ? toQString(stageValue->get<std::string>()) : QString();
  const Json* error = field("upload_error");
  const QString errorText = error && error->is_string() ? toQString(error->get<std::string>()).trimmed() : QString();
  const bool failed = message.sendStatus == MessageSendStatus::failed;
  // An error text without the failed status offers a retry and hides the pipeline, but gives
  // neither the error icon nor the error line.
  const bool hasError = !errorText.isEmpty() || failed;

  state.errorIcon = failed && !canRetry;
  state.retryButton = hasError && canRetry;
  // The reason in the interface's words; `upload_error` keeps the transport's for the logs.
  if (failed) state.errorLine = UploadFailureText::present(errorText);
  if (!failed) state.statusLabel = MessageFileFacts::transferStatusLabel(message).value_or(QString());

  static const QStringList kStages = {QStringLiteral("queued"), QStringLiteral("compressing"),
                                      QStringLiteral("encrypting"), QStringLiteral("uploaded"),
                                      QStringLiteral("sending")};
  state.pipeline =
      !hasError && (uploading || message.sendStatus == MessageSendStatus::sending || kStages.contains(stage));
  if (!state.pipeline) return state;
  // A measured fraction wins for the bar, whereas the text below looks at the stage first: 0.4
  // during "encrypting" draws the bar at 0.4 under the encryption text. With neither a fraction
  // nor a late stage the value stays unset.
  if (uploading && between) {
    state.pipelineValue = progress;
  } else if (stage == u"uploaded" || stage == u"sending") {
    state.pipelineValue = 0.95;
  }
  if (stage == u"compressing") {
    state.pipelineLabel = QStringLiteral("Адаптация медиа...");
  } else if (stage == u"encrypting") {
    state.pipelineLabel = QStringLiteral("Шифрование файла...");
  } else if (stage == u"sending" || stage == u"uploaded") {
    state.pipelineLabel = QStringLiteral("Отправка сообщения...");
  } else if (between) {
    // 0.426 reads 43%, and 0.996 already reads 100% although the upload still counts as running.
    state.pipelineLabel =
        QStringLiteral("Загрузка ") + QString::number(std::lround(*progress * 100)) + QLatin1Char('%');
  } else {
    state.pipelineLabel = QStringLiteral("Подготовка файла...");
  }
  return state;
}

}  // namespace tamrix
