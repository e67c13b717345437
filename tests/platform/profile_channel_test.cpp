// The channel between the windows of one profile, over real local sockets: the first instance
// serves it and the next ones join; messages go both ways a line each; a socket whose owner is
// gone is taken over while one that runs is never replaced; a member that writes anything but our
// lines is cut off; when the owner ends one member takes its place and the others join that one;
// an owner that takes no connection makes a member that does not wait for it; the socket lives
// only in a folder nobody else may enter.
#include "platform/profile_channel.h"

#include "support/event_loop.h"
#include "support/temp_dir.h"

#include <QDir>
#include <QFile>
#include <QLocalSocket>
#include <QLockFile>
#include <QSignalSpy>

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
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

// Binds a socket at `path` the way a listening owner does, without ever taking a connection.
int bindAndListen(const QString& path, int backlog) {
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const QByteArray bytes = path.toUtf8();
  std::memcpy(address.sun_path, bytes.constData(), size_t(bytes.size()));
  if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, backlog) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// Sets an environment variable for one scope, and puts the old value back.
class EnvironmentValue {
public:
  EnvironmentValue(const char* name, const QByteArray& value)
      : _name(name), _had(qEnvironmentVariableIsSet(name)), _old(qgetenv(name)) {
    if (value.isNull())
      qunsetenv(name);
    else
      qputenv(name, value);
  }
  ~EnvironmentValue() {
    if (_had)
      qputenv(_name, _old);
    else
      qunsetenv(_name);
  }

private:
  const char* _name;
  bool _had;
  QByteArray _old;
};

int modeOf(const QString& path) {
  struct stat info {};
  return ::lstat(QFile::encodeName(path).constData(), &info) == 0 ? int(info.st_mode & 0777) : -1;
}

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

// The socket is reached only through a folder that is the user's own and closed to others: a
// runtime folder that others may enter, or none, gives way to a folder of our own under the
// temporary folder, and a folder of that name that is a link is refused.
TEST(ProfileChannelName, TheSocketLivesOnlyInAFolderNobodyElseMayEnter) {
  tamrix::testing::TempDir root;
  const QString runtime = root.path() + QStringLiteral("/runtime");
  const QString temporary = root.path() + QStringLiteral("/tmp");
  ASSERT_TRUE(QDir().mkpath(runtime) && QDir().mkpath(temporary));
  const QString own = temporary + QStringLiteral("/tamrix-") + QString::number(::geteuid());
  EnvironmentValue tmp("TMPDIR", QFile::encodeName(temporary));
  struct Case {
    const char* what;
    QByteArray runtimeDir;
    int runtimeMode;
    QString folder;
  };
  const std::vector<Case> cases{
      {"a private runtime folder", QFile::encodeName(runtime), 0700, runtime},
      {"a runtime folder others may enter", QFile::encodeName(runtime), 0755, own},
      {"a runtime folder others may write", QFile::encodeName(runtime), 0733, own},
      {"a runtime folder that is not there", QFile::encodeName(root.path() + "/none"), 0700, own},
      {"a relative runtime folder", QByteArray("runtime"), 0700, own},
      {"no runtime folder", QByteArray(), 0700, own},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    ASSERT_EQ(::chmod(QFile::encodeName(runtime).constData(), mode_t(c.runtimeMode)), 0);
    EnvironmentValue xdg("XDG_RUNTIME_DIR", c.runtimeDir);
    EXPECT_EQ(ProfileChannel::runtimeFolder(), c.folder);
    EXPECT_TRUE(ProfileChannel::nameFor(QStringLiteral("/data")).startsWith(c.folder + QLatin1Char('/')));
    if (c.folder == own) {
      EXPECT_EQ(modeOf(own), 0700);
    }
  }

  EnvironmentValue xdg("XDG_RUNTIME_DIR", QByteArray());
  // Our own folder opened up since is closed again.
  ASSERT_EQ(::chmod(QFile::encodeName(own).constData(), 0777), 0);
  EXPECT_EQ(ProfileChannel::runtimeFolder(), own);
  EXPECT_EQ(modeOf(own), 0700);
  // A link of that name (another user's way in) is not followed.
  ASSERT_TRUE(QDir(own).removeRecursively());
  ASSERT_TRUE(QFile::link(runtime, own));
  EXPECT_EQ(ProfileChannel::runtimeFolder(), QString());
  EXPECT_EQ(ProfileChannel::nameFor(QStringLiteral("/data")), QString());
  ProfileChannel nowhere(ProfileChannel::nameFor(QStringLiteral("/data")));
  EXPECT_EQ(nowhere.claim(), Role::none) << "an instance without a private folder runs on its own";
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
  QObject::connect(&first, &ProfileChannel::received,
                   [&](const Json& message, quint64) { atFirst.push_back(message); });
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

// When the owner ends, one of its members serves the channel in its place and the others join
// that one, as instances started then would; the lines go between them as before.
TEST_F(ProfileChannelTest, WhenTheOwnerEndsOneMemberTakesItsPlaceAndTheOthersJoinIt) {
  auto owner = std::make_unique<ProfileChannel>(name());
  ASSERT_EQ(owner->claim(), Role::owner);
  ProfileChannel first(name()), second(name());
  ASSERT_EQ(first.claim(), Role::member);
  ASSERT_EQ(second.claim(), Role::member);
  QSignalSpy gone(&first, &ProfileChannel::ownerGone);
  QSignalSpy promotedFirst(&first, &ProfileChannel::becameOwner);
  QSignalSpy promotedSecond(&second, &ProfileChannel::becameOwner);
  ASSERT_TRUE(first.isConnected() && second.isConnected());
  owner.reset();
  ASSERT_TRUE(waitUntil([&] { return gone.count() == 1; }));

  ASSERT_TRUE(waitUntil([&] {
    const bool one = (first.role() == Role::owner) != (second.role() == Role::owner);
    ProfileChannel& next = first.role() == Role::owner ? first : second;
    ProfileChannel& other = first.role() == Role::owner ? second : first;
    return one && next.memberCount() == 1 && other.isConnected();
  }));
  ProfileChannel& next = first.role() == Role::owner ? first : second;
  ProfileChannel& other = first.role() == Role::owner ? second : first;
  EXPECT_EQ(promotedFirst.count() + promotedSecond.count(), 1);
  std::vector<Json> atNext;
  QObject::connect(&next, &ProfileChannel::received, [&](const Json& message, quint64) { atNext.push_back(message); });
  ASSERT_TRUE(other.send(Json{{"type", "place_call"}}));
  ASSERT_TRUE(waitUntil([&] { return atNext.size() == 1; }));
  EXPECT_EQ(atNext[0].value("type", ""), "place_call");

  ProfileChannel later(name());
  EXPECT_EQ(later.claim(), Role::member) << "an instance started now joins the new owner";
}

// An owner that holds the lock and its socket but takes no connection (stopped, or busy for
// seconds) does not hold up the instance that starts: it is a member at once, not yet connected,
// and it takes the owner's place once that one is gone.
TEST_F(ProfileChannelTest, AnOwnerThatTakesNoConnectionMakesAMemberThatDoesNotWaitForIt) {
  auto lock = std::make_unique<QLockFile>(name() + QStringLiteral(".lock"));
  ASSERT_TRUE(lock->tryLock(0));
  // A backlog of none, filled by one connection that is never taken.
  const int stuck = bindAndListen(name(), 0);
  ASSERT_GE(stuck, 0);
  QLocalSocket filler;
  filler.connectToServer(name());
  ASSERT_EQ(filler.state(), QLocalSocket::ConnectedState);

  ProfileChannel member(name());
  QSignalSpy promoted(&member, &ProfileChannel::becameOwner);
  EXPECT_EQ(member.claim(), Role::member);
  EXPECT_FALSE(member.isConnected());
  EXPECT_FALSE(member.send(Json{{"type", "watch_call"}}));

  // The stuck owner ends.
  filler.abort();
  ::close(stuck);
  lock.reset();
  ASSERT_TRUE(waitUntil([&] { return member.role() == Role::owner; }, std::chrono::seconds(10)));
  EXPECT_EQ(promoted.count(), 1);
  ProfileChannel next(name());
  EXPECT_EQ(next.claim(), Role::member);
  EXPECT_TRUE(waitUntil([&] { return member.memberCount() == 1 && next.isConnected(); }));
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
      {"a whole object past the bound, with its newline",
       QByteArray("{\"type\":\"") + QByteArray(ProfileChannel::kMaxLine, 'x') + QByteArray("\"}\n")},
      {"a flood in one write, a few bounds long", QByteArray(ProfileChannel::kMaxLine * 8, '{')},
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
