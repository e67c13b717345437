/*
 * Turns the host's loosely typed answers into paths, truth values or none. A save first reads the
 * whole source into memory, then sends the name and bytes over the channel and checks the type of
 * what comes back. saveToDownloads is a thin layer over saveToDownloadsAnswer, which keeps the
 * answer as Json. Opening a file does not involve the host: it goes through one process-wide
 * opener that setOpener can replace.
 */
#include "services/media/media_saver_service.h"

#include "logging/leveled_logger.h"
#include "platform/host_channel.h"

#include <QDesktopServices>
#include <QFile>
#include <QFileInfo>
#include <QUrl>
#include <QVariantMap>

#include <stdexcept>

namespace tamrix {

namespace {

const LeveledLogger& log() {
  static const LeveledLogger logger(QStringLiteral("MediaSaverService"));
  return logger;
}

// Returns a reference to the single stored opener, so that setOpener can assign through it and
// openFile sees the replacement on its next call.
MediaSaverService::Opener& opener() {
  static MediaSaverService::Opener open = [](const QString& path, QString* message) {
    if (QDesktopServices::openUrl(QUrl::fromLocalFile(path))) return true;
    *message = QStringLiteral("no application opens ") + path;
    return false;
  };
  return open;
}

// The whole content, or none (logged) when the source is gone.
std::optional<QByteArray> readSource(const QString& path) {
  // A directory counts as missing here too, because isFile is true for files only.
  if (!QFileInfo(path).isFile()) {
    log().warning(QStringLiteral("⚠️ Исходный файл не существует: ") + path);
    return std::nullopt;
  }
  QFile file(path);
  // A file that exists but cannot be opened throws instead of returning none, so the caller's
  // catch block logs it as severe, while a missing one is only a warning.
  if (!file.open(QIODevice::ReadOnly)) throw std::runtime_error(file.errorString().toStdString());
  return file.readAll();
}

// Compares the stored type exactly, since QVariant would otherwise convert a number or a truth
// value to text without complaint.
bool isText(const QVariant& value) { return value.typeId() == QMetaType::QString; }

}  // namespace

void MediaSaverService::setOpener(Opener open) { opener() = std::move(open); }

QCoro::Task<std::optional<QString>> MediaSaverService::saveToDownloads(platform::HostChannel& host, QString fileName,
                                                                       QString sourcePath) {
  // The source path is copied, not moved, because it is still needed below as the fallback result.
  auto asked = saveToDownloadsAnswer(host, std::move(fileName), sourcePath);
  const Json answer = co_await std::move(asked);
  if (answer.is_string()) co_return toQString(answer.get<std::string>());
  // The host reported success without naming a place, so the source path stands in for the saved
  // one. False and null both end as none.
  if (answer.is_boolean() && answer.get<bool>()) co_return sourcePath;
  co_return std::nullopt;
}

QCoro::Task<Json> MediaSaverService::saveToDownloadsAnswer(platform::HostChannel& host, QString fileName,
                                                           QString sourcePath) {
  try {
    const std::optional<QByteArray> data = readSource(sourcePath);
    if (!data) co_return Json();
    // A named task: GCC 12 mishandles temporaries inside an awaited expression.
    auto call = host.invoke(QString::fromLatin1(kChannel), QStringLiteral("saveToDownloads"),
                            QVariantMap{{"fileName", fileName}, {"data", *data}});
    const QVariant answer = co_await call;
    // Text is trimmed before it counts: " /d/a.pdf " becomes "/d/a.pdf", while a blank answer
    // falls through to false. False therefore means the host answered without success, and null
    // that no usable answer was reached.
    if (isText(answer) && !answer.toString().trimmed().isEmpty()) co_return Json(toStd(answer.toString().trimmed()));
    if (answer.typeId() == QMetaType::Bool && answer.toBool()) co_return Json(true);
    co_return Json(false);
  } catch (const std::exception& e) {
    log().severe(QStringLiteral("❌ Ошибка сохранения в Downloads: ") + QString::fromUtf8(e.what()));
    co_return Json();
  }
}

QCoro::Task<std::optional<QString>> MediaSaverService::saveFileAs(platform::HostChannel& host, QString fileName,
                                                                  QString sourcePath) {
  try {
    const std::optional<QByteArray> data = readSource(sourcePath);
    if (!data) co_return std::nullopt;
    auto call = host.invoke(QString::fromLatin1(kChannel), QStringLiteral("saveFileAs"),
                            QVariantMap{{"fileName", fileName}, {"data", *data}});
    const QVariant answer = co_await call;
    // Null has to be tested before the type: it is an ordinary outcome and ends quietly, whereas
    // the check below would throw and log it as an error.
    if (answer.isNull()) co_return std::nullopt;
    if (!isText(answer)) throw std::runtime_error("saveFileAs answered with something other than text");
    const QString path = answer.toString().trimmed();
    if (path.isEmpty()) co_return std::nullopt;
    co_return path;
  } catch (const std::exception& e) {
    log().severe(QStringLiteral("❌ Ошибка Save As: ") + QString::fromUtf8(e.what()));
    co_return std::nullopt;
  }
}

QCoro::Task<bool> MediaSaverService::revealInFinder(platform::HostChannel& host, QString path) {
  try {
    auto call =
        host.invoke(QString::fromLatin1(kChannel), QStringLiteral("revealInFinder"), QVariantMap{{"path", path}});
    const QVariant answer = co_await call;
    if (answer.isNull()) co_return false;
    // Thrown only to reach the catch block below, which logs it and answers false.
    if (answer.typeId() != QMetaType::Bool)
      throw std::runtime_error("revealInFinder answered with something other than a truth value");
    co_return answer.toBool();
  } catch (const std::exception& e) {
    log().severe(QStringLiteral("❌ Ошибка показа в Finder: ") + QString::fromUtf8(e.what()));
    co_return false;
  }
}

QCoro::Task<void> MediaSaverService::openFile(QString path) {
  try {
    QString message;
    if (!opener()(path, &message))
      log().warning(QStringLiteral("⚠️ Не удалось открыть файл: ") + message);
  } catch (const std::exception& e) {
    log().warning(QStringLiteral("⚠️ Ошибка открытия файла: ") + QString::fromUtf8(e.what()));
  }
  co_return;
}

}  // namespace tamrix
