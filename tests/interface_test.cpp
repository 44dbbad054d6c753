/*
 * Pins what an IPv4 lookup by interface name returns: the address as dotted text, or an empty
 * string when the name matches nothing or the interface has only IPv6. Cases that need the robot
 * network skip themselves outside it.
 */
#include "interface.hpp"

#include <gtest/gtest.h>

#include "robot_net.hpp"

namespace vesperin {
namespace {

TEST(FindInterfaceIpv4, LoopbackHasItsAddress) { EXPECT_EQ(findInterfaceIpv4("lo"), "127.0.0.1"); }

TEST(FindInterfaceIpv4, UnknownAndEmptyNamesGiveNothing) {
  EXPECT_EQ(findInterfaceIpv4("no-such-if0"), "");
  EXPECT_EQ(findInterfaceIpv4(""), "");
  // The comparison is exact and case-sensitive.
  EXPECT_EQ(findInterfaceIpv4("LO"), "");
  // A prefix of "lo" must not match either.
  EXPECT_EQ(findInterfaceIpv4("l"), "");
}

TEST(FindInterfaceIpv4, TwoAddressesGiveTheFirstListed) {
  if (!test::inRobotNet()) GTEST_SKIP() << "needs the private robot network";
  EXPECT_EQ(findInterfaceIpv4("vdual"), "192.168.77.1");
  EXPECT_EQ(findInterfaceIpv4(test::nodeInterface()), "192.168.123.164");
}

TEST(FindInterfaceIpv4, Ipv6OnlyInterfaceGivesNothing) {
  if (!test::inRobotNet()) GTEST_SKIP() << "needs the private robot network";
  EXPECT_EQ(findInterfaceIpv4("vsix"), "");
}

}  // namespace
}  // namespace vesperin
