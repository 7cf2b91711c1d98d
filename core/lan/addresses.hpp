// This computer's usable IPv4 addresses on the local network, best first:
// what the program shows (as a link or QR code) so that phones reach the sites.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "core/json.hpp"

namespace bfx_core::lan {

struct LanAddress {
  std::string interface;  // the network interface's name, such as wlan0
  std::string ip;         // dotted decimal

  // {"interface": ..., "ip": ...} in this order.
  json::Json to_json() const;
  static constexpr auto json_table();
  bool operator==(const LanAddress&) const = default;
};

constexpr auto LanAddress::json_table() {
  using A = LanAddress;
  return json::table<A>("LanAddress", json::field("interface", &A::interface), json::field("ip", &A::ip));
}

// One address of one interface as the system lists it.
struct InterfaceAddress {
  std::string name;
  std::uint32_t ipv4 = 0;  // host byte order
  bool up = false;
  bool running = false;
  bool loopback = false;
};

// The usable addresses of the list, best first (see addresses.cpp for the ranking).
std::vector<LanAddress> rank_addresses(std::vector<InterfaceAddress> entries);
// The system's interfaces through getifaddrs, ranked; empty when they cannot be read.
std::vector<LanAddress> lan_addresses();

}  // namespace bfx_core::lan
