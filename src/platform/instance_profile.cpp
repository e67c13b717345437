/*
 * Picks the profile name of a run and derives from it the names that keep instances apart. resolve
 * puts the command line before the environment and reports a bad name, while current reads the
 * environment alone and treats a bad name as the default instance. An empty profile leaves the
 * base names unchanged.
 */
#include "platform/instance_profile.h"

#include <QRegularExpression>

namespace tamrix::platform {

bool InstanceProfile::isValidName(const QString& name) {
  static const QRegularExpression pattern(QStringLiteral("^[A-Za-z0-9_-]{1,32}$"));
  return pattern.match(name).hasMatch();
}

std::optional<QString> InstanceProfile::resolve(const QStringList& arguments, const QString& environment,
                                                QString* error) {
  const QString option = QLatin1String(kOption);
  std::optional<QString> given;
  for (int i = 1; i < arguments.size(); ++i) {
    const QString& argument = arguments[i];
    if (argument == option) {
      if (i + 1 >= arguments.size()) {
        if (error) *error = QStringLiteral("%1 needs a name").arg(option);
        return std::nullopt;
      }
      given = arguments[++i];
    } else if (argument.startsWith(option + QLatin1Char('='))) {
      // For `--profile=work` the option has 9 characters, so the name starts at 10. A repeated
      // option overwrites the earlier value.
      given = argument.mid(option.size() + 1);
    }
  }
  const QString name = given ? *given : environment.trimmed();
  // Only a missing option may mean the default instance: `--profile=` gives an empty name and
  // fails below.
  if (name.isEmpty() && !given) return QString();
  if (!isValidName(name)) {
    if (error) {
      *error = QStringLiteral("the profile name \"%1\" is not valid: 1 to 32 letters, digits, '-' or '_'").arg(name);
    }
    return std::nullopt;
  }
  return name;
}

QString InstanceProfile::current() {
  const QString name = qEnvironmentVariable(kEnvironment).trimmed();
  return isValidName(name) ? name : QString();
}

QString InstanceProfile::applicationName(const QString& base, const QString& profile) {
  return profile.isEmpty() ? base : base + QLatin1Char('-') + profile;
}

QString InstanceProfile::configFolderName(const QString& profile) {
  return applicationName(QStringLiteral("tamrix"), profile);
}

QString InstanceProfile::secretServiceName(const QString& service, const QString& profile) {
  return profile.isEmpty() ? service : service + QStringLiteral(".profile.") + profile;
}

}  // namespace tamrix::platform
