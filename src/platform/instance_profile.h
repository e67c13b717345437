#pragma once

#include <QString>
#include <QStringList>

#include <optional>

namespace tamrix::platform {

// Which of several program instances of one person on one machine this is. The default instance
// has no profile; `--profile <name>` (or `TAMRIX_PROFILE`) starts one with its own data, cache and
// configuration folders and its own secrets, so that two accounts can run side by side (the
// process-wide services hold one account each). Windows the instance opens later inherit the
// profile through the environment.
class InstanceProfile {
public:
  static constexpr const char* kOption = "--profile";
  static constexpr const char* kEnvironment = "TAMRIX_PROFILE";

  // 1 to 32 ASCII letters, digits, '-' and '_': the name becomes part of folder and item names.
  static bool isValidName(const QString& name);

  // The profile this run is given: `--profile <name>` or `--profile=<name>` on the command line,
  // else `environment` (the value of `TAMRIX_PROFILE`); empty for the default instance. Nullopt,
  // with `error` set, when the option has no value or the name is not valid.
  static std::optional<QString> resolve(const QStringList& arguments, const QString& environment,
                                        QString* error = nullptr);
  // The profile of this process, from `TAMRIX_PROFILE` (which `main` sets from the command line);
  // empty for the default instance and for a name that is not valid.
  static QString current();

  // The application name the standard folders are named after: `base`, or `<base>-<profile>`.
  static QString applicationName(const QString& base, const QString& profile);
  // The folder of the deployment file under the user's configuration folder: "tamrix", or
  // "tamrix-<profile>".
  static QString configFolderName(const QString& profile);
  // The name the secret store files the instance's items under: `service`, or
  // `<service>.profile.<profile>`, so that no instance reads or moves another one's items.
  static QString secretServiceName(const QString& service, const QString& profile);
};

}  // namespace tamrix::platform
