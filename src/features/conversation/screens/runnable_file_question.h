#pragma once

#include "widgets/glass/surfaces/confirm_dialog.h"

#include <QCoroTask>
#include <QPointer>
#include <QString>
#include <QWidget>

#include <optional>

namespace tamrix {

// The question asked before a file that would run (a script, a program, a launcher) is handed to
// its default application, wherever such a file is opened: a conversation, the media library, the
// notes. Only "Открыть" opens it.
class RunnableFileQuestion {
public:
  RunnableFileQuestion() = delete;

  static ConfirmDialog::Options options(const QString& fileName) {
    ConfirmDialog::Options options;
    options.title = QStringLiteral("Открыть файл?");
    options.message = QStringLiteral(
                          "«%1» может запустить программу на этом компьютере. Открывайте его, только если "
                          "доверяете отправителю.")
                          .arg(fileName);
    options.confirmLabel = QStringLiteral("Открыть");
    options.titleIcon = GlassIcon::warning;
    return options;
  }

  // Over `window`; no window answers no.
  static QCoro::Task<bool> ask(QPointer<QWidget> window, QString fileName) {
    if (!window) co_return false;
    auto asking = ConfirmDialog::show(window, options(fileName));
    const std::optional<bool> answer = co_await std::move(asking);
    co_return answer.value_or(false);
  }
};

}  // namespace tamrix
