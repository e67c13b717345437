// The channel between the windows of one profile, over real local sockets: the first instance
// serves it and the next ones join; messages go both ways a line each; a socket whose owner is
// gone is taken over while one that runs is never replaced; a member that writes anything but our
// lines is cut off; a member hears that its owner ended.
#include "platform/profile_channel.h"

#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QSignalSpy>

#include <gtest/gtest.h>

#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstring>

namespace profile_channel_test {

using tamrix::Json;
using tamrix::platform::ProfileChannel;
using tamrix::testing::waitUntil;
using Role = ProfileChannel::Role;

namespace {

class ProfileChannelTest : public ::testing::Test {
protected:
  QString name() const { return dir.path() + QStringLiteral("/profile.sock"); }

  tamrix::testing::TempDir dir;
};

TEST(ProfileChannelName, OneNamePerDataFolderInTheUsersRuntimeFolder) {
  const QString a = ProfileChannel::nameFor(QStringLiteral("/home/u/.local/share/Tamrix/tamrix_data"));
  EXPECT_EQ(a, ProfileChannel::nameFor(QStringLiteral("/home/u/.local/share/Tamrix/tamrix_data/")));
  EXPECT_NE(a, ProfileChannel::nameFor(QStringLiteral("/home/u/.local/share/Tamrix-second/tamrix_data")));
  if (!qEnvironmentVariable("XDG_RUNTIME_DIR").isEmpty()) {
    EXPECT_TRUE(a.startsWith(qEnvironmentVariable("XDG_RUNTIME_DIR") + QLatin1Char('/'))) << a.toStdString();
  }
  // A socket path has room for about a hundred bytes.
  EXPECT_LT(a.toUtf8().size(), 100);
}

TEST_F(ProfileChannelTest, TheFirstServesTheNextJoinAndLinesGoBothWays) {
  ProfileChannel owner(name());
  ASSERT_EQ(owner.claim(), Role::owner);
  ProfileChannel first(name()), second(name());
  QSignalSpy joined(&owner, &ProfileChannel::memberJoined);
  ASSERT_EQ(first.claim(), Role::member);
  ASSERT_EQ(second.claim(), Role::member);
  EXPECT_EQ(first.claim(), Role::member) << "claimed once";
  ASSERT_TRUE(waitUntil([&] { return owner.memberCount() == 2 && joined.count() == 2; }));

  std::vector<std::pair<Json, quint64>> atOwner;
  QObject::connect(&owner, &ProfileChannel::received,
                   [&](const Json& message, quint64 member) { atOwner.emplace_back(message, member); });
  std::vector<Json> atFirst, atSecond;
  QObject::connect(&first, &ProfileChannel::received, [&](const Json& message, quint64) { atFirst.push_back(message); });
  QObject::connect(&second, &ProfileChannel::received,
                   [&](const Json& message, quint64) { atSecond.push_back(message); });

  // Two lines at once arrive as two messages, in order, with their sender.
  ASSERT_TRUE(first.send(Json{{"type", "a"}, {"title", "Анна \"звонок\"\nвторая строка"}}));
  ASSERT_TRUE(first.send(Json{{"type", "b"}}));
  ASSERT_TRUE(waitUntil([&] { return atOwner.size() == 2; }));
  EXPECT_EQ(atOwner[0].first.value("title", ""), "Анна \"звонок\"\nвторая строка");
  EXPECT_EQ(atOwner[1].first.value("type", ""), "b");
  const quint64 firstId = atOwner[0].second;
  EXPECT_EQ(atOwner[1].second, firstId);

  // The owner answers one member, or all of them.
  ASSERT_TRUE(owner.sendTo(firstId, Json{{"type", "only"}}));
  ASSERT_TRUE(owner.send(Json{{"type", "all"}}));
  ASSERT_TRUE(waitUntil([&] { return atFirst.size() == 2 && atSecond.size() == 1; }));
  EXPECT_EQ(atFirst[0].value("type", ""), "only");
  EXPECT_EQ(atSecond[0].value("type", ""), "all");
  EXPECT_FALSE(owner.sendTo(9999, Json{{"type", "nobody"}}));
}

TEST_F(ProfileChannelTest, ASocketAndLockLeftByAnOwnerThatIsGoneAreTakenOver) {
  // What a killed owner leaves: its lock, written by a process that no longer runs, and the socket
  // file, bound, with nobody listening on it.
  const pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    QLockFile lock(name() + QStringLiteral(".lock"));
    const bool locked = lock.tryLock(0);
    const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    const QByteArray path = name().toUtf8();
    std::memcpy(address.sun_path, path.constData(), size_t(path.size()));
    const bool bound = fd >= 0 && ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    ::_exit(locked && bound ? 0 : 1);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  ASSERT_TRUE(QFile::exists(name()) && QFile::exists(name() + QStringLiteral(".lock")));

  ProfileChannel next(name());
  EXPECT_EQ(next.claim(), Role::owner);
  ProfileChannel member(name());
  EXPECT_EQ(member.claim(), Role::member) << "the new owner answers";
}

TEST_F(ProfileChannelTest, AMemberHearsItsOwnerEndAndTheNextInstanceServesAgain) {
  auto owner = std::make_unique<ProfileChannel>(name());
  ASSERT_EQ(owner->claim(), Role::owner);
  ProfileChannel member(name());
  ASSERT_EQ(member.claim(), Role::member);
  QSignalSpy gone(&member, &ProfileChannel::ownerGone);
  ASSERT_TRUE(member.isConnected());
  owner.reset();
  ASSERT_TRUE(waitUntil([&] { return gone.count() == 1; }));
  EXPECT_FALSE(member.isConnected());
  EXPECT_FALSE(member.send(Json{{"type", "place_call"}})) << "nobody to send it to";

  ProfileChannel next(name());
  EXPECT_EQ(next.claim(), Role::owner);
}

TEST_F(ProfileChannelTest, AWriterOfAnythingButOurLinesIsCutOff) {
  ProfileChannel owner(name());
  ASSERT_EQ(owner.claim(), Role::owner);
  int received = 0;
  QObject::connect(&owner, &ProfileChannel::received, [&](const Json&, quint64) { ++received; });
  QSignalSpy left(&owner, &ProfileChannel::memberLeft);
  struct Case {
    const char* what;
    QByteArray bytes;
  };
  const std::vector<Case> cases{
      {"not JSON", QByteArray("hello\n")},
      {"JSON that is no object", QByteArray("[1,2]\n")},
      {"a line without an end past the bound", QByteArray(ProfileChannel::kMaxLine + 10, 'x')},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    QLocalSocket socket;
    socket.connectToServer(name());
    ASSERT_TRUE(socket.waitForConnected(2000));
    ASSERT_TRUE(waitUntil([&] { return owner.memberCount() == 1; }));
    const int before = int(left.count());
    socket.write(c.bytes);
    socket.flush();
    ASSERT_TRUE(waitUntil([&] { return left.count() == before + 1 && owner.memberCount() == 0; }));
  }
  EXPECT_EQ(received, 0);
}

}  // namespace

}  // namespace profile_channel_test
