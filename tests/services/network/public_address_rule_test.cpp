/*
 * Checks which addresses count as public, and how a rule with listed exceptions applies that to
 * one address or to a host's whole list.
 */
#include "services/network/public_address_rule.h"

#include <gtest/gtest.h>

using namespace tamrix;

namespace {

TEST(PublicAddressRule, RefusesEveryLocalKindOfAddress) {
  const struct {
    const char* address;
    bool isPublic;
  } cases[] = {
      {"93.184.216.34", true},
      {"2606:2800:220:1:248:1893:25c8:1946", true},
      {"172.32.0.1", true},
      {"127.0.0.1", false},
      {"127.5.6.7", false},
      {"10.1.2.3", false},
      {"172.16.0.1", false},
      {"172.31.255.255", false},
      {"192.168.1.1", false},
      {"169.254.169.254", false},
      {"224.0.0.1", false},
      {"239.255.255.250", false},
      {"0.0.0.0", false},
      {"255.255.255.255", false},
      {"::", false},
      {"::1", false},
      {"fe80::1", false},
      {"fc00::1", false},
      {"fd12:3456::1", false},
      {"ff02::1", false},
      {"::ffff:127.0.0.1", false},
      {"::ffff:192.168.0.10", false},
      {"::ffff:93.184.216.34", true},
      {"::127.0.0.1", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(PublicAddressRule::isPublic(QHostAddress(QString::fromLatin1(c.address))), c.isPublic) << c.address;
  }
  EXPECT_FALSE(PublicAddressRule::isPublic(QHostAddress()));
}

TEST(PublicAddressRule, ExceptionsAndSets) {
  PublicAddressRule rule;
  const QHostAddress loopback(QStringLiteral("127.0.0.1"));
  const QHostAddress publicOne(QStringLiteral("93.184.216.34"));
  EXPECT_FALSE(rule.permits(loopback));
  // An empty list is refused, although a plain "all of them pass" test would accept it.
  EXPECT_FALSE(rule.permitsAll({}));
  rule.allowed = {loopback};
  EXPECT_TRUE(rule.permits(loopback));
  // The exception matches the mapped form of the same address, but not its neighbour 127.0.0.2.
  EXPECT_TRUE(rule.permits(QHostAddress(QStringLiteral("::ffff:127.0.0.1"))));
  EXPECT_FALSE(rule.permits(QHostAddress(QStringLiteral("127.0.0.2"))));
  EXPECT_TRUE(rule.permitsAll({loopback, publicOne}));
  // One local address among public ones is enough to refuse the host.
  EXPECT_FALSE(rule.permitsAll({publicOne, QHostAddress(QStringLiteral("10.0.0.1"))}));
}

}  // namespace
