/*
 * Checks how `rank_addresses` filters, orders and de-duplicates interface addresses, and that
 * `lan_addresses` returns nothing unusable on the machine that runs the tests. The ranking tests
 * build their input with `ip` and `up`, then compare the result, flattened by `names`, with a list
 * of strings. One comparison therefore covers both which entries survive and in which order. The
 * tests share no state, and only the last one reads real interfaces.
 */
#include "core/lan/addresses.hpp"

#include <gtest/gtest.h>

#include "core/json.hpp"

using namespace bfx_core::lan;

namespace {

// Puts the first octet in the highest byte, so ip(192, 168, 1, 5) is 0xC0A80105 and comparing two
// results as numbers orders them octet by octet. Each argument must be 0 to 255: a larger one
// would run into the bits of its neighbour.
constexpr std::uint32_t ip(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
  return a << 24 | b << 16 | c << 8 | d;
}

// The fields are filled by position, the flags last: up and running set, loopback clear.
// Reordering the fields of `InterfaceAddress` would silently change what the three flags mean
// here.
InterfaceAddress up(std::string name, std::uint32_t address) { return {std::move(name), address, true, true, false}; }

// Keeps the order of the list, so the comparisons below fail on a wrong order as well as on a
// wrong entry.
std::vector<std::string> names(const std::vector<LanAddress>& list) {
  std::vector<std::string> out;
  for (const auto& a : list) out.push_back(a.interface + " " + a.ip);
  return out;
}

}  // namespace

TEST(LanAddressesTest, MacStyleNamesRankAsDocumented) {
  const auto ranked = rank_addresses({
      up("utun3", ip(10, 8, 0, 1)),
      up("en5", ip(10, 0, 0, 2)),
      up("bridge100", ip(192, 168, 2, 1)),
      up("en0", ip(192, 168, 1, 5)),
  });
  EXPECT_EQ(names(ranked), (std::vector<std::string>{"en0 192.168.1.5", "bridge100 192.168.2.1", "en5 10.0.0.2"}));

  const auto public_first = rank_addresses({up("en0", ip(8, 8, 4, 4)), up("zz9", ip(172, 31, 0, 1))});
  EXPECT_EQ(names(public_first), (std::vector<std::string>{"zz9 172.31.0.1", "en0 8.8.4.4"}));
}

// br0 comes ahead of the wired names but br-5f2a9c behind them, so the two must not be matched by
// a shared "br" prefix. The tunnels are missing from the result whatever their address.
TEST(LanAddressesTest, LinuxNamesRankLikeTheirRoles) {
  const auto ranked = rank_addresses({
      up("eth0", ip(192, 168, 1, 20)),
      up("enp3s0", ip(192, 168, 1, 21)),
      up("wlp2s0", ip(192, 168, 1, 22)),
      up("br0", ip(192, 168, 5, 1)),
      up("ap0", ip(192, 168, 12, 1)),
      up("Wi-Fi", ip(192, 168, 9, 9)),
      up("bond0", ip(192, 168, 7, 1)),   // any other name
      up("docker0", ip(172, 17, 0, 1)),  // host-only container bridge
      up("br-5f2a9c", ip(172, 18, 0, 1)),
      up("virbr0", ip(192, 168, 122, 1)),
      up("wg0", ip(10, 6, 0, 2)),  // tunnels and VPNs
      up("tun0", ip(10, 7, 0, 2)),
      up("tailscale0", ip(100, 64, 0, 3)),
  });
  // Within one rank the name decides before the address: enp3s0 precedes eth0 although its
  // address, .21, is the higher one.
  EXPECT_EQ(names(ranked), (std::vector<std::string>{
                               "Wi-Fi 192.168.9.9",
                               "wlp2s0 192.168.1.22",
                               "ap0 192.168.12.1",
                               "br0 192.168.5.1",
                               "enp3s0 192.168.1.21",
                               "eth0 192.168.1.20",
                               "bond0 192.168.7.1",
                               "br-5f2a9c 172.18.0.1",
                               "docker0 172.17.0.1",
                               "virbr0 192.168.122.1",
                           }));
}

TEST(LanAddressesTest, UnusableEntriesAreDropped) {
  InterfaceAddress down = up("en1", ip(192, 168, 3, 3));
  down.up = false;
  InterfaceAddress not_running = up("en2", ip(192, 168, 3, 4));
  not_running.running = false;
  InterfaceAddress loop = up("lo", ip(192, 168, 3, 5));
  loop.loopback = true;
  const auto ranked = rank_addresses({
      down, not_running, loop, up("", ip(192, 168, 3, 6)), up("en3", ip(127, 0, 0, 1)),
      up("en3", ip(255, 255, 255, 255)), up("en3", ip(224, 0, 0, 251)), up("en3", ip(239, 255, 255, 250)), up("en3", 0),
      up("en3", ip(169, 254, 10, 1)), up("awdl0", ip(192, 168, 3, 7)), up("llw0", ip(192, 168, 3, 8)),
      up("ipsec0", ip(192, 168, 3, 9)), up("ppp0", ip(192, 168, 3, 10)),
      up("en3", ip(240, 0, 0, 1)),  // reserved, but not in the dropped ranges
  });
  // One entry has to survive, so a filter that dropped everything would fail too.
  EXPECT_EQ(names(ranked), (std::vector<std::string>{"en3 240.0.0.1"}));
}

TEST(LanAddressesTest, PrivateRangesEndExactlyAtTheirEdges) {
  // One interface name, so only the private bonus and the address order count.
  const auto ranked = rank_addresses({
      up("en3", ip(172, 15, 255, 255)),
      up("en3", ip(172, 32, 0, 1)),
      up("en3", ip(192, 169, 0, 1)),
      up("en3", ip(192, 167, 255, 255)),
      up("en3", ip(11, 0, 0, 0)),
      up("en3", ip(9, 255, 255, 255)),
      up("en3", ip(172, 16, 0, 1)),
      up("en3", ip(172, 31, 255, 255)),
      up("en3", ip(10, 255, 255, 255)),
      up("en3", ip(10, 0, 0, 0)),
      up("en3", ip(192, 168, 0, 0)),
      up("en3", ip(192, 168, 255, 255)),
      // Next to the dropped ranges, and kept.
      up("en3", ip(169, 253, 255, 255)),
      up("en3", ip(169, 255, 0, 1)),
      up("en3", ip(223, 255, 255, 255)),
      up("en3", ip(240, 0, 0, 0)),
      up("en3", ip(126, 255, 255, 255)),
      up("en3", ip(128, 0, 0, 0)),
      up("en3", ip(0, 0, 0, 1)),
      up("en3", ip(255, 255, 255, 254)),
      // Dropped: the edges of link-local and multicast.
      up("en3", ip(169, 254, 0, 0)),
      up("en3", ip(169, 254, 255, 255)),
      up("en3", ip(224, 0, 0, 0)),
      up("en3", ip(239, 255, 255, 255)),
  });
  EXPECT_EQ(names(ranked), (std::vector<std::string>{
                               "en3 10.0.0.0",    "en3 10.255.255.255",  "en3 172.16.0.1", "en3 172.31.255.255",
                               "en3 192.168.0.0", "en3 192.168.255.255", "en3 0.0.0.1",    "en3 9.255.255.255",
                               "en3 11.0.0.0",    "en3 126.255.255.255", "en3 128.0.0.0",  "en3 169.253.255.255",
                               "en3 169.255.0.1", "en3 172.15.255.255",  "en3 172.32.0.1", "en3 192.167.255.255",
                               "en3 192.169.0.1", "en3 223.255.255.255", "en3 240.0.0.0",  "en3 255.255.255.254",
                           }));
  // A public address on the best-named interface still ranks behind a private one on any name.
  EXPECT_EQ(names(rank_addresses({up("en0", ip(172, 32, 0, 1)), up("zz0", ip(10, 255, 255, 255))})),
            (std::vector<std::string>{"zz0 10.255.255.255", "en0 172.32.0.1"}));
}

TEST(LanAddressesTest, SortedByRankNameAndAddressEachAddressOnce) {
  const auto ranked = rank_addresses({
      up("en7", ip(192, 168, 1, 30)), up("en6", ip(192, 168, 1, 10)), up("en6", ip(192, 168, 1, 9)),
      up("en6", ip(192, 168, 1, 100)), up("wlan0", ip(192, 168, 1, 30)),  // the same address, better ranked
  });
  EXPECT_EQ(names(ranked), (std::vector<std::string>{"wlan0 192.168.1.30", "en6 192.168.1.9", "en6 192.168.1.10",
                                                     "en6 192.168.1.100"}));
}

TEST(LanAddressesTest, JsonKeysInOrderAndSystemListIsUsable) {
  EXPECT_EQ(bfx_core::json::dump(LanAddress{"en0", "192.168.1.5"}.to_json()),
            "{\"interface\":\"en0\",\"ip\":\"192.168.1.5\"}");
  // Whatever this machine has, nothing unusable comes back.
  for (const auto& address : lan_addresses()) {
    // An empty list passes as well, so the test needs no network.
    EXPECT_FALSE(address.interface.empty());
    EXPECT_FALSE(address.ip.starts_with("127."));
    EXPECT_FALSE(address.ip.starts_with("169.254."));
  }
}
