// Installation beside the running version: the package, once its publisher's signature holds, is
// unpacked into the install's root, its program asked for its version, the `current` link switched, and the new version
// started; this one ends once the new one has shown its window. Every tool runs with an argument
// list of its own, never through a shell.
#include "core/clock.h"
#include "core/errors/app_exception.h"
#include "core/json.h"
#include "logging/logger.h"
#include "platform/process/process_runner.h"
#include "services/update/linux_update_service.h"
#include "services/update/update_package_listing.h"
#include "services/update/update_version_rules.h"

#include <QCoreApplication>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <unistd.h>

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>

namespace tamrix {

namespace {

// Moves an install from one version folder to another and can take the step back. layoutOf derives
// the install's root and running label from the program's path, and the other steps build on that
// pair. installUpdate lets _unpack place and probe the new folder, switches the link, then waits
// in _handOver. The old and new processes share one thing, the handover record: the old one writes
// "starting", the new one turns it to "started" through confirmStarted. checkOnLaunch reads the
// same record at a start and finishes or undoes a handover that the old process did not see
// through.
AppLogger& installLog() { return AppLogger::instance(); }

const QString kTar = QStringLiteral("tar");

// The handover record in the install's root: which version hands over to which, and whether the
// new one has shown its window ("starting", then "started").
std::optional<Json> readRecord(const QString& path) {
  // A missing file, unreadable JSON and JSON that is no object all give none, so callers treat a
  // damaged record like no handover at all.
  QFile file(path);
  if (!file.open(QIODevice::ReadOnly)) return std::nullopt;
  std::optional<Json> record = parseJson(file.readAll());
  if (!record || !record->is_object()) return std::nullopt;
  return record;
}

bool writeRecord(const QString& path, const Json& record) {
  // QSaveFile writes a temporary file and renames it on commit, so the other process, which polls
  // this path, reads the old record or the new one and not half of one. A failed write also makes
  // commit return false.
  QSaveFile file(path);
  if (!file.open(QIODevice::WriteOnly)) return false;
  file.write(dumpJson(record));
  return file.commit();
}

// An absent key and a value of another type both read as an empty string, which matches no state
// and no label.
QString recordText(const Json& record, const char* key) {
  auto it = record.find(key);
  return it != record.end() && it->is_string() ? toQString(it->get<std::string>()) : QString();
}

// Points `current` at `label` in one step: a new link is made beside it and renamed over it, so
// that a start at any moment finds either version whole.
void pointCurrentAt(const LinuxInstallLayout& layout, const QString& label) {
  const QString fresh =
      layout.root + QStringLiteral("/.current-") + QString::number(QCoreApplication::applicationPid());
  // A link left under this name by an earlier process with the same id would make symlink fail
  // with EEXIST.
  QFile::remove(fresh);
  // The target is the bare label, so the link is relative and resolves inside the root: `current`
  // -> `1.4.0`, not an absolute path.
  if (::symlink(QFile::encodeName(label).constData(), QFile::encodeName(fresh).constData()) != 0)
    throw AppException(QStringLiteral("Cannot make the link to ") + label + QStringLiteral(": ") +
                       QString::fromLocal8Bit(std::strerror(errno)));
  // POSIX rename replaces the existing link itself, without following it; QFile::rename would
  // refuse because the target exists.
  if (std::rename(QFile::encodeName(fresh).constData(), QFile::encodeName(layout.current()).constData()) != 0) {
    // The text is taken before the cleanup below, which may overwrite errno.
    const QString reason = QString::fromLocal8Bit(std::strerror(errno));
    QFile::remove(fresh);
    throw AppException(QStringLiteral("Cannot switch ") + layout.current() + QStringLiteral(": ") + reason);
  }
}

}  // namespace

// The canonical path matters: a start through `current/bin` must resolve to the version's own
// folder, or the running label would come out as "current".
QString LinuxUpdateService::_executablePath() const {
  return _options.executablePath ? _options.executablePath()
                                 : QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
}

// Walks up from the program: /opt/t/1.4.0/bin/tamrix gives root /opt/t and label 1.4.0. Once
// `current` points to another version, the same path gives none, so a process that has switched
// the link can no longer ask for its own layout and must keep the one it took before.
std::optional<LinuxInstallLayout> LinuxUpdateService::layoutOf(const QString& executablePath) {
  const QFileInfo program(executablePath);
  const QString bin = program.absolutePath();
  if (QFileInfo(bin).fileName() != QStringLiteral("bin")) return std::nullopt;
  const QFileInfo version(QFileInfo(bin).absolutePath());
  const QString root = version.absolutePath();
  const QFileInfo current(root + QStringLiteral("/current"));
  if (!current.isSymLink()) return std::nullopt;
  // `current` names the running version's folder: the program was started through it.
  if (QFileInfo(current.symLinkTarget()).canonicalFilePath() != version.canonicalFilePath()) return std::nullopt;
  return LinuxInstallLayout{QFileInfo(root).canonicalFilePath(), version.fileName()};
}

QString LinuxUpdateService::installPrefix() const {
  const QFileInfo program(_executablePath());
  return QFileInfo(program.absolutePath()).absolutePath();
}

std::optional<LinuxInstallLayout> LinuxUpdateService::installLayout() const {
  std::optional<LinuxInstallLayout> layout = layoutOf(_executablePath());
  // Links, version folders and the record are all created in the root, so a root that cannot be
  // written counts as no install to update.
  if (!layout || ::access(QFile::encodeName(layout->root).constData(), W_OK) != 0) return std::nullopt;
  return layout;
}

void LinuxUpdateService::confirmStarted(const QString& executablePath, qint64 pid) {
  const std::optional<LinuxInstallLayout> layout = layoutOf(executablePath);
  if (!layout) return;
  std::optional<Json> record = readRecord(layout->handoverFile());
  // Only the version named as candidate, and only while the state is "starting", may confirm. The
  // other keys of the record are kept, as checkOnLaunch still needs "previous".
  if (!record || recordText(*record, "candidate") != layout->runningLabel ||
      recordText(*record, "state") != QStringLiteral("starting"))
    return;
  (*record)["state"] = "started";
  (*record)["pid"] = pid;
  if (!writeRecord(layout->handoverFile(), *record))
    installLog().w(QStringLiteral("[LinuxUpdate] Cannot confirm the start of ") + layout->runningLabel);
}

// Returns the program to start instead of this one, or none to carry on. The first launch of a
// candidate finds no "launches", counts 0, stores 1 and carries on. If the next launch still finds
// "starting", it reads 1 and gives the install back to the previous version.
std::optional<QString> LinuxUpdateService::checkOnLaunch(const QString& executablePath) {
  const std::optional<LinuxInstallLayout> layout = layoutOf(executablePath);
  if (!layout) return std::nullopt;
  std::optional<Json> record = readRecord(layout->handoverFile());
  if (!record || recordText(*record, "candidate") != layout->runningLabel) return std::nullopt;
  const QString previous = recordText(*record, "previous");
  const QString state = recordText(*record, "state");
  if (state == QStringLiteral("started")) {
    // The old version ended before it took its folder away.
    if (!previous.isEmpty() && previous != layout->runningLabel) QDir(layout->versionDir(previous)).removeRecursively();
    // The record goes after the folder, so a cleanup cut short is repeated at the next start.
    QFile::remove(layout->handoverFile());
    return std::nullopt;
  }
  if (state != QStringLiteral("starting")) return std::nullopt;
  auto launches = record->find("launches");
  const int64_t started = launches != record->end() && launches->is_number_integer() ? launches->get<int64_t>() : 0;
  const QString program = layout->versionDir(previous) + QStringLiteral("/bin/tamrix");
  // Going back needs a previous version that can still run; without one the candidate carries on
  // and only the count grows.
  if (started < 1 || previous.isEmpty() || !QFileInfo(program).isExecutable()) {
    (*record)["launches"] = started + 1;
    writeRecord(layout->handoverFile(), *record);
    return std::nullopt;
  }
  try {
    pointCurrentAt(*layout, previous);
  } catch (const std::exception& e) {
    installLog().w(QStringLiteral("[LinuxUpdate] Cannot give the install back to v") + previous + QStringLiteral(": ") +
                   QString::fromUtf8(e.what()));
    // The record stays, so the next launch tries to go back again.
    return std::nullopt;
  }
  QFile::remove(layout->handoverFile());
  installLog().w(QStringLiteral("[LinuxUpdate] v") + layout->runningLabel +
                 QStringLiteral(" never showed its window, back to v") + previous);
  return program;
}

QCoro::Task<void> LinuxUpdateService::installUpdate(QString package, QString version) {
  // The service may be destroyed during a wait, so `self` is tested after each co_await here
  // before any member is used.
  QPointer<LinuxUpdateService> self(this);
  installLog().d(QStringLiteral("[LinuxUpdate] Installing from ") + package);
  if (!package.toLower().endsWith(QLatin1String(UpdateVersionRules::kPackageSuffix)))
    throw AppException(QStringLiteral("Unsupported Linux update artifact: ") + package);
  const std::optional<LinuxInstallLayout> found = installLayout();
  if (!found) throw AppException(QStringLiteral("Cannot determine a writable install of the running version"));
  const LinuxInstallLayout layout = *found;
  const QString label = UpdateVersionRules::fileLabel(version.trimmed());
  // The label becomes a folder name in the root. The running label is refused because _unpack
  // deletes an existing folder of that name; a leading dot would allow ".." or clash with the
  // staging folder and temporary link; "current" is the link itself.
  if (label.isEmpty() || label == layout.runningLabel || label.startsWith(QLatin1Char('.')) ||
      label == QStringLiteral("current"))
    throw AppException(QStringLiteral("Cannot install version ") + version + QStringLiteral(" beside ") +
                       layout.runningLabel);
  // Nothing of the package is read by `tar`, nor any of its programs run, before its publisher's
  // signature holds.
  co_await verifyPackage(package, version);
  if (!self) co_return;
  platform::ProcessRunner* runner = self->_options.runner;
  QString placed = co_await _unpack(runner, package, layout, label);
  if (!self) co_return;

  installLog().d(QStringLiteral("[LinuxUpdate] Switching ") + layout.current() + QStringLiteral(" to ") + placed);
  const Json record{{"previous", toStd(layout.runningLabel)}, {"candidate", toStd(label)}, {"state", "starting"}};
  try {
    // The record is written before the switch, so a start through the new link always finds it.
    // Until the switch it does no harm: its candidate is not the running label, and both readers
    // of the record ignore it.
    if (!writeRecord(layout.handoverFile(), record))
      throw AppException(QStringLiteral("Cannot write ") + layout.handoverFile());
    pointCurrentAt(layout, label);
  } catch (...) {
    QFile::remove(layout.handoverFile());
    QDir(placed).removeRecursively();
    throw;
  }
  // Returns normally when the new version has confirmed or the service is gone; a failed start
  // throws after the link is back, so the deletions below are not reached.
  co_await _handOver(self, layout, label);
  if (!self) co_return;
  // The new version runs from its own folder: the package and this version's folder go.
  QFile::remove(package);
  QFile::remove(layout.handoverFile());
  // Linux lets a running program's files be unlinked; those already mapped stay usable until the
  // process ends.
  QDir(layout.versionDir(layout.runningLabel)).removeRecursively();
  installLog().d(QStringLiteral("[LinuxUpdate] Update installed, v") + label + QStringLiteral(" runs"));
  if (self->_options.exitProcess)
    self->_options.exitProcess(0);
  else
    QCoreApplication::exit(0);
}

QCoro::Task<QString> LinuxUpdateService::_unpack(platform::ProcessRunner* runner, QString package,
                                                 LinuxInstallLayout layout, QString label) {
  // Staging lies in the root, on the same file system as the version folders, so the final move
  // can be a plain rename.
  const QString staging = layout.root + QStringLiteral("/.unpack-") + label;
  QDir(staging).removeRecursively();
  if (!QDir().mkpath(staging)) throw AppException(QStringLiteral("Cannot create ") + staging);
  // The failure is held until the staging folder is removed, so success and failure share one
  // cleanup.
  std::exception_ptr failure;
  QString placed;
  try {
    const QStringList list = UpdatePackageListing::listArguments(package);
    platform::ProcessResult listed = co_await runner->run(kTar, list, std::chrono::seconds(60));
    if (listed.exitCode != 0)
      throw AppException(QStringLiteral("Cannot read the update package: ") + listed.standardError.trimmed());
    // Every entry in one folder, and no link out of it: checked before anything is extracted.
    const QString top = UpdatePackageListing::topFolder(UpdatePackageListing::parse(listed.standardOutput));
    // When run as root, tar would restore the owners stored in the archive; this option gives the
    // files to the user who unpacks.
    const QStringList extract{QStringLiteral("-xzf"), package, QStringLiteral("-C"), staging,
                              QStringLiteral("--no-same-owner")};
    platform::ProcessResult extracted = co_await runner->run(kTar, extract, std::chrono::seconds(300));
    if (extracted.exitCode != 0)
      throw AppException(QStringLiteral("Cannot unpack the update package: ") + extracted.standardError.trimmed());
    const QString tree = staging + QLatin1Char('/') + top;
    const QFileInfo program(tree + QStringLiteral("/bin/tamrix"));
    // bin/tamrix may be a link, so its resolved path must lie inside the tree. The closing slash
    // stops a neighbour from matching: /r/ab/x starts with /r/a but not with /r/a/.
    if (!program.isFile() || !program.isExecutable() ||
        !program.canonicalFilePath().startsWith(QFileInfo(tree).canonicalFilePath() + QLatin1Char('/')))
      throw AppException(QStringLiteral("The update package holds no bin/tamrix"));
    // The new program must start far enough to tell its version: its libraries load, and it is
    // the version the server named.
    const QStringList ask{QStringLiteral("--version")};
    platform::ProcessResult told = co_await runner->run(program.absoluteFilePath(), ask, kVersionCheckLimit);
    // With the multiline option ^ matches at each line's start, so text printed before the answer
    // does no harm. "Tamrix 1.4.0" captures 1.4.0.
    static const QRegularExpression answer(QStringLiteral("^Tamrix (\\S+)"), QRegularExpression::MultilineOption);
    const QRegularExpressionMatch match = answer.match(told.standardOutput);
    if (told.exitCode != 0 || !match.hasMatch())
      throw AppException(
          QStringLiteral("The update package's program does not start: ") +
          (told.standardError.trimmed().isEmpty() ? told.standardOutput.trimmed() : told.standardError.trimmed()));
    if (UpdateVersionRules::fileLabel(match.captured(1)) != label)
      throw AppException(QStringLiteral("The update package's program is version ") + match.captured(1) +
                         QStringLiteral(", expected ") + label);
    placed = layout.versionDir(label);
    // A folder left by an earlier attempt would make the rename fail. It cannot be the running
    // version's: installUpdate has refused that label.
    if (QFileInfo::exists(placed)) QDir(placed).removeRecursively();
    if (!QDir().rename(tree, placed)) throw AppException(QStringLiteral("Cannot move the new version to ") + placed);
  } catch (...) {
    failure = std::current_exception();
  }
  QDir(staging).removeRecursively();
  if (failure) std::rethrow_exception(failure);
  co_return placed;
}

QCoro::Task<void> LinuxUpdateService::_handOver(QPointer<LinuxUpdateService> self, LinuxInstallLayout layout,
                                                QString label) {
  platform::ProcessRunner* runner = self->_options.runner;
  const QStringList arguments =
      self->_options.restartArguments ? self->_options.restartArguments() : QCoreApplication::arguments().mid(1);
  // The path goes through `current`, so this start also proves that the switched link works.
  const QString program = layout.current() + QStringLiteral("/bin/tamrix");
  installLog().d(QStringLiteral("[LinuxUpdate] Starting ") + program);
  const std::optional<qint64> pid = runner->startDetached(program, arguments);
  QString failure;
  // With a failure set the loop below is skipped, and the empty pid is not dereferenced.
  if (!pid) failure = QStringLiteral("не запустилась");
  Clock& clock = self->_clock();
  // Monotonic time keeps a change of the system clock from shortening or stretching the wait.
  const int64_t deadline = clock.monotonicMs() + kHandoverLimit.count();
  while (failure.isEmpty()) {
    // The record is read before the process is looked at, so a new version that confirmed and then
    // quit still counts as started.
    const std::optional<Json> record = readRecord(layout.handoverFile());
    if (record && recordText(*record, "candidate") == label &&
        recordText(*record, "state") == QStringLiteral("started"))
      co_return;
    if (!runner->isRunning(*pid)) {
      failure = QStringLiteral("завершилась, не показав окна");
    } else if (clock.monotonicMs() >= deadline) {
      failure = QStringLiteral("не показала окна за %1 с").arg(kHandoverLimit.count() / 1000);
      ::kill(static_cast<pid_t>(*pid), SIGKILL);
    } else {
      co_await clock.sleep(kHandoverPoll);
      if (!self) co_return;
    }
  }
  // The new version did not come up: the link goes back, and this version stays as it runs.
  installLog().w(QStringLiteral("[LinuxUpdate] v") + label + QStringLiteral(" did not start, back to v") +
                 layout.runningLabel);
  // The link goes back before the new folder is deleted, or `current` would point at nothing. If
  // the switch throws, the record and the folder both stay, and checkOnLaunch can still act on
  // them.
  pointCurrentAt(layout, layout.runningLabel);
  QFile::remove(layout.handoverFile());
  QDir(layout.versionDir(label)).removeRecursively();
  throw AppException(QStringLiteral("Версия ") + label + QStringLiteral(" ") + failure +
                     QStringLiteral("; программа осталась на версии ") + layout.runningLabel);
}

}  // namespace tamrix
