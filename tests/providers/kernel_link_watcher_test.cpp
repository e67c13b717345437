/*
 * Checks that link and address changes reported by the kernel are recognised and passed on. One
 * case feeds hand-built netlink datagrams straight to the parser. The other pair works together:
 * the outer test starts this same test binary again in a new network namespace, with a mark in its
 * environment, and the inner test changes real interfaces there and waits for the source's
 * listeners. The outer one then judges the child by its exit code and its output.
 */
#include "providers/kernel_link_watcher.h"

#include "providers/system_network_link_source.h"
#include "support/event_loop.h"

#include <QCoreApplication>
#include <QProcess>

#include <gtest/gtest.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>

#include <cstring>

using namespace std::chrono_literals;
using tamrix::KernelLinkWatcher;
using tamrix::NetworkLinks;
using tamrix::NetworkType;

namespace {

// Set by the outer test for its child alone. It keeps the inner test from changing interfaces
// during an ordinary run of the whole binary.
constexpr char kInsideMark[] = "TAMRIX_LINK_WATCH_NAMESPACE";

// One netlink message as the kernel lays it out: header, then a payload padded to 4 bytes.
QByteArray message(quint16 type, int payload, quint32 declaredLength = 0) {
  nlmsghdr header{};
  // A declared length of 0 means the true one, header plus payload without the padding: 16 + 16 =
  // 32 for the address message below. Another value changes the header alone, not the bytes that
  // follow, which is how the malformed cases are made.
  header.nlmsg_len = declaredLength ? declaredLength : static_cast<quint32>(NLMSG_LENGTH(payload));
  header.nlmsg_type = type;
  QByteArray out(reinterpret_cast<const char*>(&header), sizeof header);
  // The padding puts the next message on a 4-byte boundary, so joined messages can be walked one
  // after the other.
  out.append(QByteArray(NLMSG_ALIGN(payload), '\0'));
  return out;
}

TEST(KernelLinkWatcher, ReadsLinkAndAddressReportsAndNothingElse) {
  // The 8 bytes are a 4-byte attribute header and a 4-byte address. The payload is all zeros, so
  // the type and the lengths alone decide the result.
  const int addr = sizeof(ifaddrmsg) + 8;  // an IFA_ADDRESS attribute of an IPv4 address
  const int link = sizeof(ifinfomsg) + 12;
  const struct {
    const char* what;
    QByteArray datagram;
    bool change;
  } cases[] = {
      {"address added", message(RTM_NEWADDR, addr), true},
      {"address removed", message(RTM_DELADDR, addr), true},
      {"link up or down", message(RTM_NEWLINK, link), true},
      {"link removed", message(RTM_DELLINK, link), true},
      {"a route only", message(RTM_NEWROUTE, sizeof(rtmsg)), false},
      {"a neighbour, then an address", message(RTM_NEWNEIGH, 12) + message(RTM_DELADDR, addr), true},
      {"the end of a dump before an address", message(NLMSG_DONE, 4) + message(RTM_NEWADDR, addr), false},
      {"empty", QByteArray(), false},
      {"shorter than a header", message(RTM_NEWADDR, addr).left(sizeof(nlmsghdr) - 1), false},
      {"length past the datagram", message(RTM_NEWADDR, addr, 4096), false},
      {"length below a header", message(RTM_NEWADDR, addr, 4), false},
  };
  // The walk goes on past messages of no interest, so an address after a neighbour counts, but it
  // stops at the end of a dump. A length of 4 is below the 16-byte header, and stepping by it
  // would land inside the same header.
  for (const auto& c : cases) {
    EXPECT_EQ(KernelLinkWatcher::reportsLinkChange(c.datagram), c.change) << c.what;
  }
}

// True means the command ended within 5 s, did not crash and returned 0. A program that cannot be
// started gives false as well.
bool ip(const QStringList& args) {
  QProcess process;
  process.start("ip", args);
  return process.waitForFinished(5000) && process.exitStatus() == QProcess::NormalExit && process.exitCode() == 0;
}

// Runs inside a network namespace of its own (started by the case below): a veth pair given an
// address and then stripped of it must reach the source's listeners with no timer re-reading.
TEST(KernelLinkWatcherNamespace, Inside) {
  if (!qEnvironmentVariableIsSet(kInsideMark)) GTEST_SKIP() << "runs only in the namespace the case below makes";
  tamrix::SystemNetworkLinkSource source;
  std::vector<NetworkLinks> seen;
  // Connected before watching starts, so a list sent during the start is not missed.
  QObject::connect(&source, &tamrix::NetworkLinkSource::linksChanged, [&](const NetworkLinks& links) {
    seen.push_back(links);
  });
  source.startWatching();
  ASSERT_TRUE(source.followsKernel());
  ASSERT_TRUE(ip({"link", "add", "lw0", "type", "veth", "peer", "name", "lw1"}));
  ASSERT_TRUE(ip({"addr", "add", "10.77.0.1/24", "dev", "lw0"}));
  ASSERT_TRUE(ip({"link", "set", "lw1", "up"}));
  ASSERT_TRUE(ip({"link", "set", "lw0", "up"}));
  // Compares the whole newest list, so a second link beside the expected one fails. The check for
  // an empty `seen` comes first because back() needs an element.
  const auto last = [&](NetworkType type) { return !seen.empty() && seen.back() == NetworkLinks{type}; };
  // veth carries no carrier until both ends are up, so the address shows only after the link's report.
  EXPECT_TRUE(tamrix::testing::waitUntil([&] { return last(NetworkType::ethernet); }, 2000ms));
  // Takes the address away and leaves both ends up, so the change to none must come from the
  // address report and not from a link going down.
  ASSERT_TRUE(ip({"addr", "flush", "dev", "lw0"}));
  EXPECT_TRUE(tamrix::testing::waitUntil([&] { return last(NetworkType::none); }, 2000ms));
  source.stopWatching();
  EXPECT_FALSE(source.followsKernel());
}

TEST(KernelLinkWatcherNamespace, ALinkAndItsAddressAreReportedAsTheyChange) {
  if (QProcess::execute("sh", {"-c", "command -v unshare >/dev/null && command -v ip >/dev/null"}) != 0) {
    GTEST_SKIP() << "network namespaces unavailable: unshare or ip is not installed";
  }
  // A trial run: -r maps the user to root in a new user namespace and -n adds a network namespace.
  // Systems that refuse this skip the test instead of failing it.
  if (QProcess::execute("unshare", {"-rn", "true"}) != 0) {
    GTEST_SKIP() << "network namespaces unavailable: `unshare -rn` is refused (user namespaces off?)";
  }
  QProcess child;
  auto env = QProcessEnvironment::systemEnvironment();
  env.insert(kInsideMark, "1");
  child.setProcessEnvironment(env);
  child.setProcessChannelMode(QProcess::MergedChannels);
  child.start("unshare", {"-rn", "--", QCoreApplication::applicationFilePath(),
                          "--gtest_filter=KernelLinkWatcherNamespace.Inside"});
  ASSERT_TRUE(child.waitForFinished(30000));
  const QString output = QString::fromUtf8(child.readAll());
  EXPECT_EQ(child.exitCode(), 0) << output.toStdString();
  // Exit code 0 is not enough, since a run in which the test was skipped or the filter matched
  // nothing also ends with 0. The output must show one test passed.
  EXPECT_TRUE(output.contains("[  PASSED  ] 1 test")) << output.toStdString();
  EXPECT_FALSE(output.contains("SKIPPED")) << output.toStdString();
}

}  // namespace
