// Installation: the image is mounted, its bundle checked and copied over the running one, and the
// program reopened. Every tool runs with an argument list of its own, never through a shell.
#include "core/errors/app_exception.h"
#include "platform/process_runner.h"
#include "services/logging/logger.h"
#include "services/update/macos_update_service.h"

#include <QCoreApplication>
#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

namespace tamrix {

namespace {

AppLogger& installLog() { return AppLogger::instance(); }

const QString kHdiutil = QStringLiteral("hdiutil");
const QString kCodesign = QStringLiteral("codesign");
const QString kMv = QStringLiteral("mv");
const QString kDitto = QStringLiteral("ditto");
const QString kMacosPart = QStringLiteral("/Contents/MacOS/");

}  // namespace

// Cuts at the last "/Contents/MacOS/", so "/Applications/X.app/Contents/MacOS/X" gives
// "/Applications/X.app". A program run from outside a bundle gives none, and the install then
// stops before the running program is touched.
std::optional<QString> MacosUpdateService::appPathOf(const QString& executablePath) {
  const qsizetype at = executablePath.lastIndexOf(kMacosPart);
  if (at < 0) return std::nullopt;
  return executablePath.left(at);
}

std::optional<QString> MacosUpdateService::findAppBundle(const QString& folder) {
  // QDirIterator without FollowSymlinks never descends into a linked folder, and a link itself is
  // refused below: an image that links "/Applications" must not hand over a bundle outside it.
  QDirIterator it(folder, QDir::Dirs | QDir::NoDotAndDotDot | QDir::Hidden, QDirIterator::Subdirectories);
  while (it.hasNext()) {
    const QString path = it.next();
    const QFileInfo info = it.fileInfo();
    if (info.isSymLink()) continue;
    if (path.endsWith(QStringLiteral(".app"))) return path;
  }
  return std::nullopt;
}

// Asks codesign to describe the bundle and picks the team out of its text. A bundle with no
// readable signature or no team throws, so two bundles without a team cannot pass as equal in
// `_installSteps`.
QCoro::Task<QString> MacosUpdateService::_signingTeam(platform::ProcessRunner* runner, QString bundle) {
  const QStringList arguments{QStringLiteral("-dv"), QStringLiteral("--verbose=4"), bundle};
  platform::ProcessResult shown = co_await runner->run(kCodesign, arguments);
  if (shown.exitCode != 0)
    throw AppException(QStringLiteral("Code signature check failed: cannot read the signature of ") + bundle +
                       QStringLiteral(": ") + shown.standardError.trimmed());
  // codesign prints this description to standard error, so that stream is searched on success too.
  // MultilineOption lets ^ and $ match at each line: "TeamIdentifier=AB12" yields "AB12".
  static const QRegularExpression team(QStringLiteral("^TeamIdentifier=(.+)$"), QRegularExpression::MultilineOption);
  const QRegularExpressionMatch match = team.match(shown.standardError);
  QString id = match.hasMatch() ? match.captured(1).trimmed() : QString();
  // An ad-hoc signature carries the line with the value "not set"; taken as an id, it would make
  // two such bundles look alike.
  if (id.isEmpty() || id == QStringLiteral("not set"))
    throw AppException(QStringLiteral("Code signature check failed: no signing team for ") + bundle);
  co_return id;
}

// Runs `_installSteps` and cleans up when it throws. The name check comes first, outside the try,
// so a file that is not a .dmg leaves nothing to undo.
QCoro::Task<void> MacosUpdateService::installUpdate(QString image) {
  QPointer<MacosUpdateService> self(this);
  installLog().d(QStringLiteral("[MacosUpdate] Installing from ") + image);
  if (!image.toLower().endsWith(QStringLiteral(".dmg")))
    throw AppException(QStringLiteral("Unsupported macOS update artifact: ") + image);
  // Both are read before the first co_await: the service may be destroyed while a step is waiting,
  // and the cleanup below then works from these locals alone.
  platform::ProcessRunner* runner = _options.runner;
  const QString mount = mountPoint();
  // Shared with `_installSteps`, which sets it after a successful attach and clears it after a
  // successful detach, so the cleanup knows whether there is an image to detach.
  auto mounted = std::make_shared<bool>(false);
  std::exception_ptr failure;
  try {
    co_await _installSteps(self, image, mounted);
  } catch (...) {
    // co_await is not allowed inside a catch block, so the exception is kept and the cleanup runs
    // after it.
    failure = std::current_exception();
  }
  if (!failure) co_return;
  if (*mounted) {
    const QStringList detach{QStringLiteral("detach"), mount, QStringLiteral("-quiet")};
    // The result is ignored so that the first failure is the one rethrown. The detach precedes the
    // folder's removal because a mounted folder shows the image's contents.
    co_await runner->run(kHdiutil, detach);
  }
  QDir(mount).removeRecursively();
  std::rethrow_exception(failure);
}

QCoro::Task<void> MacosUpdateService::_installSteps(QPointer<MacosUpdateService> self, QString image,
                                                    std::shared_ptr<bool> mounted) {
  platform::ProcessRunner* runner = self->_options.runner;
  const QString mount = self->mountPoint();
  if (QFileInfo::exists(mount)) QDir(mount).removeRecursively();
  QDir().mkpath(mount);
  const QStringList attach{QStringLiteral("attach"),      image,
                           QStringLiteral("-mountpoint"), mount,
                           QStringLiteral("-nobrowse"),   QStringLiteral("-quiet")};
  platform::ProcessResult attached = co_await runner->run(kHdiutil, attach);
  if (attached.exitCode != 0) throw AppException(QStringLiteral("hdiutil attach failed: ") + attached.standardError);
  *mounted = true;
  // No co_await lies between this check and the reading of `executablePath`, so one check covers
  // both.
  if (!self) throw AppException(QStringLiteral("Update service is gone"));
  const std::optional<QString> bundle = findAppBundle(mount);
  if (!bundle) throw AppException(QStringLiteral("No .app bundle found in mounted dmg"));
  // The canonical path resolves links: a program started through a link outside the bundle would
  // otherwise have no "/Contents/MacOS/" in its path.
  const QString executable = self->_options.executablePath
                                 ? self->_options.executablePath()
                                 : QFileInfo(QCoreApplication::applicationFilePath()).canonicalFilePath();
  const std::optional<QString> current = appPathOf(executable);
  if (!current) throw AppException(QStringLiteral("Cannot determine current .app path"));

  // The new bundle must verify and come from the running bundle's team before anything of the
  // running bundle is touched: the image hash only says the file is the one the server named.
  const QStringList verify{QStringLiteral("--verify"), QStringLiteral("--deep"), QStringLiteral("--strict"), *bundle};
  platform::ProcessResult verified = co_await runner->run(kCodesign, verify);
  if (verified.exitCode != 0)
    throw AppException(QStringLiteral("Code signature check failed: ") + verified.standardError.trimmed());
  QString newTeam = co_await _signingTeam(runner, *bundle);
  QString runningTeam = co_await _signingTeam(runner, *current);
  if (newTeam != runningTeam)
    throw AppException(QStringLiteral("Code signature check failed: signed by team ") + newTeam +
                       QStringLiteral(", the running app by ") + runningTeam);

  installLog().d(QStringLiteral("[MacosUpdate] Replacing ") + *current + QStringLiteral(" with ") + *bundle);
  // The backup sits beside the bundle, "X.app.backup" next to "X.app", so the move is a rename
  // within one folder. An older backup has to go first, since mv would put the bundle inside an
  // existing folder instead of taking its name.
  const QString backup = *current + QStringLiteral(".backup");
  if (QFileInfo::exists(backup)) QDir(backup).removeRecursively();
  const QStringList moveAside{*current, backup};
  platform::ProcessResult moved = co_await runner->run(kMv, moveAside);
  if (moved.exitCode != 0) throw AppException(QStringLiteral("Failed to backup current .app: ") + moved.standardError);
  const QStringList copy{*bundle, *current};
  platform::ProcessResult copied = co_await runner->run(kDitto, copy);
  if (copied.exitCode != 0) {
    const QStringList restore{backup, *current};
    co_await runner->run(kMv, restore);
    throw AppException(QStringLiteral("Failed to install new .app: ") + copied.standardError);
  }
  // The backup is dropped only when the image file could be deleted; otherwise it stays until the
  // next install removes it above.
  if (QFile::remove(image)) QDir(backup).removeRecursively();
  const QStringList detach{QStringLiteral("detach"), mount, QStringLiteral("-quiet")};
  platform::ProcessResult detached = co_await runner->run(kHdiutil, detach);
  // A throw here leaves `*mounted` true, so `installUpdate` tries the detach once more.
  if (detached.exitCode != 0) throw AppException(QStringLiteral("hdiutil detach failed: ") + detached.standardError);
  *mounted = false;
  if (QFileInfo::exists(mount)) QDir(mount).removeRecursively();
  installLog().d(QStringLiteral("[MacosUpdate] Update installed, relaunching..."));
  // The bundle path is an argument of its own ("$1"), never part of the script text.
  const QStringList relaunch{QStringLiteral("-c"), QStringLiteral("sleep 1; open \"$1\""),
                             QStringLiteral("tamrix-relaunch"), *current};
  // bash takes the word after the script as $0, so "tamrix-relaunch" fills that place and the
  // bundle path becomes $1. The one-second sleep gives this process time to quit; open would
  // otherwise just bring the running program to the front.
  runner->startDetached(QStringLiteral("/bin/bash"), relaunch);
  if (!self) co_return;
  if (self->_options.exitProcess)
    self->_options.exitProcess(0);
  else
    QCoreApplication::exit(0);
}

}  // namespace tamrix
