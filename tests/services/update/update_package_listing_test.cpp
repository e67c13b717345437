// What a package holds, read from the real `tar`'s listing of archives made here: names of every
// shape come back as they are, and a link out of the package's folder, however it is spelled or
// chained, is refused.
#include "services/update/update_package_listing.h"

#include "core/errors/app_exception.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QProcess>

#include <gtest/gtest.h>
#include <unistd.h>

#include <functional>

using tamrix::AppException;
using tamrix::UpdatePackageListing;

namespace {

// The one top folder that the archives are packed from and that topFolder has to return.
const QString kTop = QStringLiteral("tamrix-linux-x86_64-v1.6.0");

void touch(const QString& path) {
  QDir().mkpath(QFileInfo(path).absolutePath());
  QFile file(path);
  ASSERT_TRUE(file.open(QIODevice::WriteOnly));
}

// The listing `tar` gives of an archive of `tree`'s top folder.
QString listingOf(const tamrix::testing::TempDir& dir, const QStringList& extra = {}) {
  // Extra arguments go after the top folder, so a case can add another member or a tar option. The
  // -P option keeps a leading ../ in names, which tar would otherwise strip, hiding the entry that
  // has to be refused.
  const QString archive = dir.file("p.tar.gz");
  QFile::remove(archive);
  QProcess pack;
  pack.start("tar", QStringList{"-czPf", archive, "-C", dir.file("tree"), kTop} + extra);
  // EXPECT is used because ASSERT needs a function that returns void; a failed pack is reported
  // and the listing is still read.
  EXPECT_TRUE(pack.waitForFinished(60000) && pack.exitCode() == 0) << pack.readAllStandardError().toStdString();
  QProcess list;
  list.start("tar", UpdatePackageListing::listArguments(archive));
  EXPECT_TRUE(list.waitForFinished(60000) && list.exitCode() == 0);
  return QString::fromUtf8(list.readAllStandardOutput());
}

TEST(UpdatePackageListing, NamesOfEveryShapeComeBackAsTheyAre) {
  tamrix::testing::TempDir dir;
  const QString tree = dir.file("tree/") + kTop;
  // These names clash with the listing's own syntax: spaces, a quote, a line break, a backslash,
  // and an arrow like the one tar prints between a link and its target.
  const QStringList names{"bin/tamrix",        "share/a b",   "share/quote\"d",   "share/x -> y",
                          "share/line\nbreak", "share/назад", "share/back\\slash"};
  for (const QString& name : names) touch(tree + "/" + name);
  ASSERT_TRUE(QDir().mkpath(tree + "/lib"));
  // The target is stored as written and does not exist here, which neither the link nor tar minds.
  ASSERT_TRUE(QFile::link("libx.so.1", tree + "/lib/libx.so"));
  const std::vector<UpdatePackageListing::Entry> entries = UpdatePackageListing::parse(listingOf(dir));
  QStringList files;
  for (const auto& entry : entries) {
    // Cuts the top folder and its slash, leaving share/a b for example. Directory entries match
    // neither type and are passed over.
    if (entry.type == QLatin1Char('-')) files << entry.name.mid(kTop.size() + 1);
    if (entry.type == QLatin1Char('l')) {
      EXPECT_EQ(entry.name, kTop + "/lib/libx.so");
      EXPECT_EQ(entry.link, "libx.so.1");
    }
  }
  // tar lists files in directory order, which is not fixed, so both lists are sorted before they
  // are compared.
  files.sort();
  QStringList expected = names;
  expected.sort();
  EXPECT_EQ(files, expected);
  EXPECT_EQ(UpdatePackageListing::topFolder(entries), kTop);
}

TEST(UpdatePackageListing, LinksMayPointOnlyInsideThePackagesFolder) {
  const struct Case {
    const char* name;
    std::function<void(const QString& tree)> make;
    QStringList extra;
    bool refused;
  } cases[] = {
      {"a library link beside its library",
       [](const QString& t) {
         touch(t + "/lib/libx.so.1");
         QFile::link("libx.so.1", t + "/lib/libx.so");
       },
       {},
       false},
      {"a link up to the folder itself", [](const QString& t) { QFile::link("..", t + "/bin/up"); }, {}, false},
      {"a link to an absolute path", [](const QString& t) { QFile::link("/etc/passwd", t + "/bin/x"); }, {}, true},
      {"a relative link above the folder", [](const QString& t) { QFile::link("../../x", t + "/bin/x"); }, {}, true},
      // Each link alone stays inside; followed one through the other they lead out.
      {"a chain of links that leads out",
       [](const QString& t) {
         // From bin, up is the package folder itself, so up/../x lands beside that folder. Read as
         // plain text, bin/up/../x would shrink to bin/x and seem to stay inside.
         QFile::link("..", t + "/bin/up");
         QFile::link("up/../x", t + "/bin/out");
       },
       {},
       true},
      {"a loop of links",
       [](const QString& t) {
         // Each link names the other, so following them never reaches a file.
         QFile::link("b", t + "/bin/a");
         QFile::link("a", t + "/bin/b");
       },
       {},
       true},
      {"a hard link to another entry inside",
       [](const QString& t) {
         touch(t + "/bin/h");
         // Both names share one inode, so tar stores whichever it meets second as a hard link to
         // the first.
         ASSERT_EQ(::link(QFile::encodeName(t + "/bin/h").constData(), QFile::encodeName(t + "/bin/f").constData()), 0);
       },
       {},
       false},
      {"a hard link outside",
       [](const QString& t) {
         // The transform flags leave member names and symlink targets alone and rewrite hard link
         // targets only. The pattern takes f or h because either may be the stored target.
         touch(t + "/bin/h");
         ASSERT_EQ(::link(QFile::encodeName(t + "/bin/h").constData(), QFile::encodeName(t + "/bin/f").constData()), 0);
       },
       {"--transform", "s,^tamrix-linux-x86_64-v1.6.0/bin/[fh]$,etc/passwd,RSh"},
       true},
      {"an entry outside the folder",
       [](const QString& t) { touch(t + "/../../outside.txt"); },
       {"../outside.txt"},
       true},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    // A new folder for each case keeps one case's links out of the next archive.
    tamrix::testing::TempDir dir;
    const QString tree = dir.file("tree/") + kTop;
    // Also creates bin, which the links made by the cases need.
    touch(tree + "/bin/tamrix");
    c.make(tree);
    const QString listing = listingOf(dir, c.extra);
    std::optional<QString> error;
    try {
      // Parsing and the folder check share one try, so a refusal from either counts.
      EXPECT_EQ(UpdatePackageListing::topFolder(UpdatePackageListing::parse(listing)), kTop);
    } catch (const AppException& e) {
      error = e.message();
    }
    EXPECT_EQ(error.has_value(), c.refused) << listing.toStdString();
    if (error) {
      EXPECT_TRUE(error->startsWith("Unexpected entry in the update package: ")) << error->toStdString();
    }
  }
}

}  // namespace
