/*
 * Checks how one program runs as several separate instances. A profile name is resolved from the
 * arguments or the environment and refused if malformed, then worked into the application, config
 * folder and secret service names, and the application name in turn decides the folders AppPaths
 * gives. An empty name means the default instance and is a valid result, unlike nullopt.
 */
#include "platform/instance_profile.h"

#include "platform/app_paths.h"

#include <QCoreApplication>

#include <gtest/gtest.h>

namespace {

using tamrix::platform::AppPaths;
using tamrix::platform::InstanceProfile;

TEST(InstanceProfile, TheCommandLineNamesTheProfileBeforeTheEnvironment) {
  struct Case {
    QStringList arguments;
    const char* environment;
    std::optional<QString> profile;  // nullopt: refused
  };
  // The environment value is trimmed, so "  bob " gives bob. A flag that is present but empty or
  // lacks its value is refused even with bob in the environment: a mistyped command line does not
  // fall through to another profile.
  const std::vector<Case> cases = {
      {{"tamrix"}, "", QString()},
      {{"tamrix"}, "  bob ", QString("bob")},
      {{"tamrix", "--profile", "alice"}, "", QString("alice")},
      {{"tamrix", "--profile=alice"}, "", QString("alice")},
      {{"tamrix", "--profile", "alice"}, "bob", QString("alice")},
      {{"tamrix", "--window-args", R"({"route":"/chat/5"})", "--profile", "b_2-X"}, "", QString("b_2-X")},
      // The name ends up in folder and secret names: nothing that could leave its folder.
      {{"tamrix", "--profile", "../other"}, "", std::nullopt},
      {{"tamrix", "--profile", "a b"}, "", std::nullopt},
      {{"tamrix", "--profile", QString(33, 'a')}, "", std::nullopt},
      {{"tamrix", "--profile", "имя"}, "", std::nullopt},
      {{"tamrix", "--profile="}, "bob", std::nullopt},
      {{"tamrix", "--profile"}, "bob", std::nullopt},
      {{"tamrix"}, "a/b", std::nullopt},
  };
  for (const Case& c : cases) {
    QString error;
    const std::optional<QString> profile =
        InstanceProfile::resolve(c.arguments, QString::fromUtf8(c.environment), &error);
    const std::string label = (c.arguments.join(' ') + " | " + c.environment).toStdString();
    EXPECT_EQ(profile, c.profile) << label;
    // The error text is set exactly when the name is refused, so a caller can rely on either sign.
    EXPECT_EQ(error.isEmpty(), c.profile.has_value()) << label << ": " << error.toStdString();
  }
}

TEST(InstanceProfile, AProfileNamesItsFoldersAndSecretsApartFromTheDefaultInstance) {
  struct Case {
    const char* profile;
    const char* application;
    const char* configFolder;
    const char* secrets;
  };
  const Case cases[] = {
      {"", "Tamrix", "tamrix", "com.tamrix.app"},
      {"bob", "Tamrix-bob", "tamrix-bob", "com.tamrix.app.profile.bob"},
  };
  for (const Case& c : cases) {
    const QString profile = QString::fromUtf8(c.profile);
    EXPECT_EQ(InstanceProfile::applicationName("Tamrix", profile), c.application) << c.profile;
    EXPECT_EQ(InstanceProfile::configFolderName(profile), c.configFolder) << c.profile;
    EXPECT_EQ(InstanceProfile::secretServiceName("com.tamrix.app", profile), c.secrets) << c.profile;
  }
}

TEST(InstanceProfile, TheApplicationNameOfAProfileGivesItDataAndCacheFoldersOfItsOwn) {
  const QString before = QCoreApplication::applicationName();
  const AppPaths plain;
  // The application name is global to the process, so it is changed only while the second AppPaths
  // is built. The folders are compared after the name is put back, so they must be fixed at
  // construction.
  QCoreApplication::setApplicationName(InstanceProfile::applicationName(before, "bob"));
  const AppPaths bob;
  QCoreApplication::setApplicationName(before);
  EXPECT_NE(plain.appSupportDir(), bob.appSupportDir());
  EXPECT_NE(plain.cacheDir(), bob.cacheDir());
  // Neither folder lies inside the other, so clearing one instance's cache or data leaves the other's.
  for (const auto& [a, b] :
       {std::pair{plain.appSupportDir(), bob.appSupportDir()}, {plain.cacheDir(), bob.cacheDir()}}) {
    // The slash matters: a folder named Tamrix-bob starts with Tamrix without lying inside it.
    EXPECT_FALSE(b.startsWith(a + '/')) << b.toStdString();
    EXPECT_FALSE(a.startsWith(b + '/')) << a.toStdString();
  }
}

TEST(InstanceProfile, TheCurrentProfileIsReadFromTheEnvironment) {
  // Unlike resolve, this reading has no way to report a refusal: the malformed "../x" comes back
  // as the empty name.
  const char* cases[][2] = {{"bob", "bob"}, {"", ""}, {"../x", ""}};
  for (const auto& c : cases) {
    qputenv(InstanceProfile::kEnvironment, c[0]);
    EXPECT_EQ(InstanceProfile::current(), c[1]) << c[0];
  }
  qunsetenv(InstanceProfile::kEnvironment);
  EXPECT_EQ(InstanceProfile::current(), "");
}

}  // namespace
