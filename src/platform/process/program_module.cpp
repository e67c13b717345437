/*
 * Loads shared modules on first use and hands out the addresses of their functions. A request
 * looks the name up in a process-wide table under a mutex; on a miss it tries the candidate files
 * in order and records either the loaded library or the reason for the failure. The function
 * itself is then resolved from the recorded library on each call.
 */
#include "platform/process/program_module.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QLibrary>

#include <dlfcn.h>

#include <map>
#include <mutex>

namespace tamrix::platform {

namespace {

// One attempt's outcome: `library` is set after a load, otherwise `error` says why there is none.
struct Loaded {
  QLibrary* library = nullptr;  // never unloaded: objects of the module may outlive any owner
  QString error;
};

std::mutex& modulesMutex() {
  static std::mutex mutex;
  return mutex;
}

// Never destroyed, like the modules it holds: a map torn down at exit would drop the only
// reference to libraries that stay loaded to the end.
std::map<QString, Loaded>& modules() {
  static auto* loaded = new std::map<QString, Loaded>;
  return *loaded;
}

// The folder of the shared library (or program) this function is linked into.
QString ownFolder() {
  // The address of this very function leads the dynamic linker to the file that contains it; an
  // empty result drops this folder from the search.
  Dl_info info{};
  if (dladdr(reinterpret_cast<const void*>(&ownFolder), &info) == 0 || !info.dli_fname) return {};
  return QFileInfo(QString::fromLocal8Bit(info.dli_fname)).absolutePath();
}

QString executableFolder() {
  // Qt knows the program's folder only while an application object exists; before that the /proc
  // link is resolved instead.
  if (QCoreApplication::instance()) return QCoreApplication::applicationDirPath();
  return QFileInfo(QStringLiteral("/proc/self/exe")).canonicalPath();
}

}  // namespace

QStringList ProgramModule::candidates(const QString& name) {
  const QString file = QStringLiteral("libtamrix_%1.so").arg(name);
  QStringList folders;
  const QString own = ownFolder();
  if (!own.isEmpty()) folders << own;
  const QString exe = executableFolder();
  if (!exe.isEmpty()) folders << exe << QDir(exe).absoluteFilePath(QStringLiteral("../lib/tamrix"));
  QStringList files;
  for (const QString& folder : folders) {
    // Cleaned so that equal places compare equal: with the executable in `/opt/t/bin`, the third
    // folder `/opt/t/bin/../lib/tamrix` becomes `/opt/t/lib/tamrix`.
    const QString path = QDir::cleanPath(QDir(folder).absoluteFilePath(file));
    if (!files.contains(path)) files << path;
  }
  return files;
}

void* ProgramModule::entry(const QString& name, const char* entry, QString* error) {
  // Held through the load too, so two threads asking for one module load it once. The mutex is not
  // recursive: a module's static initialisers must not call back into `entry`.
  std::lock_guard<std::mutex> lock(modulesMutex());
  auto found = modules().find(name);
  if (found == modules().end()) {
    Loaded loaded;
    const QStringList files = candidates(name);
    QStringList reasons;
    for (const QString& file : files) {
      // An absent file adds no reason, so empty `reasons` below means that no candidate exists,
      // while a file that fails to load lets the next one be tried.
      if (!QFileInfo::exists(file)) continue;
      auto* library = new QLibrary(file);
      if (library->load()) {
        loaded.library = library;
        break;
      }
      reasons << library->errorString();
      delete library;
    }
    if (!loaded.library) {
      loaded.error =
          reasons.isEmpty()
              ? QStringLiteral("program module %1 is missing (looked for %2)")
                    .arg(name, files.join(QStringLiteral(", ")))
              : QStringLiteral("program module %1 does not load: %2").arg(name, reasons.join(QStringLiteral("; ")));
    }
    // A failure is stored as well, and later calls get the same text without touching the disk.
    found = modules().emplace(name, std::move(loaded)).first;
  }
  if (!found->second.library) {
    if (error) *error = found->second.error;
    return nullptr;
  }
  QFunctionPointer function = found->second.library->resolve(entry);
  if (!function) {
    if (error) *error = QStringLiteral("program module %1 has no entry %2").arg(name, QString::fromLatin1(entry));
    return nullptr;
  }
  // The type is lost here: the caller must cast back to the function's exact signature.
  return reinterpret_cast<void*>(function);
}

}  // namespace tamrix::platform
