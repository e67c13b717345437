#include "platform/secure_store/file_secure_store.h"

#include "core/json.h"
#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <vector>

using tamrix::platform::FileSecureStore;
using tamrix::testing::runTask;
using tamrix::testing::TempDir;

namespace {

mode_t modeOf(const QString& path) {
  struct stat info {};
  if (::stat(QFile::encodeName(path).constData(), &info) != 0) return 0;
  return info.st_mode & 0777;
}

class FileSecureStoreTest : public ::testing::Test {
protected:
  QString folder() const { return dir.path() + "/tamrix_data/secrets"; }
  TempDir dir;
};

TEST_F(FileSecureStoreTest, ItemsSurviveANewInstanceAndListPerService) {
  {
    FileSecureStore store(folder());
    EXPECT_TRUE(runTask(store.write("svc", "token", "secret")).ok());
    EXPECT_TRUE(runTask(store.write("svc", "../refresh/\n", "Привет")).ok());
    EXPECT_TRUE(runTask(store.write("other", "token", "x")).ok());
    EXPECT_TRUE(runTask(store.write("svc", "token", "rotated")).ok());
  }
  FileSecureStore store(folder());
  EXPECT_EQ(runTask(store.read("svc", "token")).value, QString("rotated"));
  EXPECT_EQ(runTask(store.read("svc", "../refresh/\n")).value, QString("Привет"));
  EXPECT_EQ(runTask(store.read("other", "token")).value, QString("x"));
  QStringList listed = runTask(store.accounts("svc")).accounts;
  listed.sort();
  EXPECT_EQ(listed, (QStringList{"../refresh/\n", "token"}));

  EXPECT_TRUE(runTask(store.remove("svc", "token")).ok());
  EXPECT_TRUE(runTask(store.remove("svc", "token")).ok());  // deleting what is gone succeeds
  const auto gone = runTask(store.read("svc", "token"));
  EXPECT_TRUE(gone.ok());
  EXPECT_EQ(gone.value, std::nullopt);
  EXPECT_EQ(runTask(store.accounts("svc")).accounts, QStringList{"../refresh/\n"});
}

// A listing reads only the names of each item, whatever the value holds and wherever it stands.
TEST_F(FileSecureStoreTest, ListingReadsEachItemsNamesNotItsValue) {
  FileSecureStore store(folder());
  // A large value that is itself JSON naming another service and account.
  QString book = "[";
  for (int i = 0; i < 2000; ++i) book += QString(R"({"service":"svc","account":"fake%1","name":"}{"},)").arg(i);
  book += "{}]";
  ASSERT_TRUE(runTask(store.write("svc", "encrypted_contacts_AAAAA1", book)).ok());
  // An item file written with its keys in another order.
  QFile reordered(store.pathFor("svc", "reordered"));
  ASSERT_TRUE(reordered.open(QIODevice::WriteOnly));
  reordered.write(R"({"value":"{\"account\":\"no\"}","account":"reordered","service":"svc"})");
  reordered.close();
  ASSERT_TRUE(runTask(store.write("other", "token", "x")).ok());
  // Long files: one with its names after the value, one cut off after its names.
  QFile namesLast(store.pathFor("svc", "names last"));
  ASSERT_TRUE(namesLast.open(QIODevice::WriteOnly));
  namesLast.write(R"({"value":")" + QByteArray(64 * 1024, 'v') + R"(","service":"svc","account":"names last"})");
  namesLast.close();
  QFile cutOff(store.pathFor("svc", "cut off"));
  ASSERT_TRUE(cutOff.open(QIODevice::WriteOnly));
  cutOff.write(R"({"service":"svc","account":"cut off","value":")" + QByteArray(64 * 1024, 'v'));
  cutOff.close();

  QStringList listed = runTask(store.accounts("svc")).accounts;
  listed.sort();
  EXPECT_EQ(listed, (QStringList{"encrypted_contacts_AAAAA1", "names last", "reordered"}));
  EXPECT_EQ(runTask(store.read("svc", "encrypted_contacts_AAAAA1")).value, book);
  EXPECT_EQ(runTask(store.read("svc", "reordered")).value, QString(R"({"account":"no"})"));
}

// An item file in the layout this store writes is read without a JSON tree; every file must
// still read as the full JSON parse reads it, whatever escapes its texts hold.
TEST_F(FileSecureStoreTest, ItemFilesReadAsTheirJsonSays) {
  FileSecureStore store(folder());
  const QString values[] = {
      "",
      "plain",
      R"(quotes " and \ backslashes \\" and a solidus /)",
      QString("controls \n\t\r\b\f and a nul ") + QChar(0) + " inside",
      "Привет, 世界, 😀 and \u2028",
      QString(R"([{"id":"AB12CD","display_name":"Ann \"A\""}])"),
      // Long enough to be read on the pool.
      QString(R"({"q":"\"é😀"})").repeated(FileSecureStore::kPoolReadBytes / 8),
  };
  for (const QString& value : values) {
    ASSERT_TRUE(runTask(store.write("svc", "written", value)).ok());
    EXPECT_EQ(runTask(store.read("svc", "written")).value, value) << value.toStdString();
  }

  // Files as another writer may leave them: each reads as its parse says (the value, or an error).
  const char* files[] = {
      R"({"service":"svc","account":"hand","value":"A\u0042\/\u00e9\ud83d\ude00"})",
      " {\n  \"service\" : \"svc\",\n  \"account\" : \"hand\",\n  \"value\" : \"spaced\"\n}\n",
      R"({"service":"svc","account":"hand","value":"lone \ud800 half"})",
      R"({"service":"svc","account":"hand","value":"bad \x escape"})",
      "{\"service\":\"svc\",\"account\":\"hand\",\"value\":\"raw \n line\"}",
      "{\"service\":\"svc\",\"account\":\"hand\",\"value\":\"bad \xff byte\"}",
      R"({"service":"svc","account":"hand","value":"x","extra":1})",
      R"({"service":"svc","account":"hand","value":5})",
      R"({"service":"svc","account":"hand","value":"x"} trailing)",
  };
  // Each also as a long file, padded with white space where JSON allows it, read on the pool.
  std::vector<QByteArray> texts;
  for (const char* text : files) {
    texts.emplace_back(text);
    texts.push_back(QByteArray(text).replace("\"service\"", QByteArray(FileSecureStore::kPoolReadBytes, ' ') + "\"service\""));
  }
  for (const QByteArray& text : texts) {
    QFile file(store.pathFor("svc", "hand"));
    ASSERT_TRUE(file.open(QIODevice::WriteOnly | QIODevice::Truncate));
    file.write(text);
    file.close();
    const std::optional<tamrix::Json> parsed = tamrix::parseJson(text);
    const auto read = runTask(store.read("svc", "hand"));
    if (parsed && parsed->is_object() && (*parsed)["value"].is_string()) {
      EXPECT_EQ(read.value, tamrix::toQString((*parsed)["value"].get<std::string>())) << text.left(200).toStdString();
    } else {
      EXPECT_FALSE(read.ok()) << text.left(200).toStdString();
    }
  }
}

TEST_F(FileSecureStoreTest, OnlyThisUserCanReadTheFolderAndItsFiles) {
  // A permissive umask and a folder that already existed wide open change nothing.
  const mode_t previous = ::umask(0);
  ASSERT_TRUE(QDir().mkpath(folder()));
  ::chmod(QFile::encodeName(folder()).constData(), 0777);
  FileSecureStore store(folder());
  EXPECT_TRUE(runTask(store.write("svc", "private_key", "k1")).ok());
  EXPECT_TRUE(runTask(store.write("svc", "private_key", "k2")).ok());
  ::umask(previous);

  EXPECT_EQ(modeOf(folder()), 0700u);
  const QStringList files = QDir(folder()).entryList(QDir::Files | QDir::Hidden);
  // The replaced value leaves no temporary file behind.
  ASSERT_EQ(files.size(), 1) << files.join(", ").toStdString();
  EXPECT_EQ(modeOf(folder() + "/" + files.front()), 0600u);
  EXPECT_EQ(QDir(folder()).filePath(files.front()), store.pathFor("svc", "private_key"));
}

TEST_F(FileSecureStoreTest, DamagedAndUnwritableItemsAreErrorsNotValues) {
  FileSecureStore store(folder());
  ASSERT_TRUE(runTask(store.write("svc", "good", "v")).ok());
  QFile damaged(store.pathFor("svc", "damaged"));
  ASSERT_TRUE(damaged.open(QIODevice::WriteOnly));
  damaged.write("{\"service\":\"svc\",");
  damaged.close();
  EXPECT_FALSE(runTask(store.read("svc", "damaged")).ok());
  EXPECT_EQ(runTask(store.accounts("svc")).accounts, QStringList{"good"});

  // A folder that cannot be created: the write fails and says so.
  QFile blocker(dir.path() + "/blocked");
  ASSERT_TRUE(blocker.open(QIODevice::WriteOnly));
  blocker.close();
  FileSecureStore blocked(dir.path() + "/blocked/secrets");
  const auto written = runTask(blocked.write("svc", "k", "v"));
  ASSERT_FALSE(written.ok());
  EXPECT_FALSE(written.error->message.isEmpty());
}

}  // namespace
