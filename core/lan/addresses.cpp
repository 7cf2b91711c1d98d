#include "core/lan/addresses.hpp"

#include <arpa/inet.h>
#include <fmt/format.h>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>

#include <algorithm>
#include <array>
#include <string_view>
#include <unordered_set>

namespace bfx_core::lan {

namespace {

// Links no phone on the local network can reach: tunnels and VPNs
// (utun/ipsec/ppp/tun, WireGuard wg, Tailscale) and peer-to-peer wireless
// links (awdl, llw).
constexpr std::array kUnreachablePrefixes = {
    std::string_view("utun"), std::string_view("awdl"), std::string_view("llw"),       std::string_view("ipsec"),
    std::string_view("ppp"),  std::string_view("tun"),  std::string_view("tailscale"), std::string_view("wg"),
};

bool is_unusable_address(std::uint32_t ip) {
  const std::uint32_t first = ip >> 24;
  return first == 127 ||                     // loopback
         ip == 0xFFFFFFFFu ||                // broadcast
         (first >= 224 && first <= 239) ||   // multicast
         ip == 0 ||                          // unspecified
         (ip & 0xFFFF0000u) == 0xA9FE0000u;  // link-local 169.254/16
}

bool is_private(std::uint32_t ip) {
  return (ip & 0xFF000000u) == 0x0A000000u ||  // 10/8
         (ip & 0xFFF00000u) == 0xAC100000u ||  // 172.16/12
         (ip & 0xFFFF0000u) == 0xC0A80000u;    // 192.168/16
}

bool is_wifi_name(std::string_view name) {
  if (name.size() != 5) return false;
  for (std::size_t i = 0; i < 5; ++i) {
    char c = name[i];
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
    if (c != "wi-fi"[i]) return false;
  }
  return true;
}

// A LAN bridge such as br0 (the host's own address lives on it when the wired
// port is enslaved to it).
bool is_numbered_bridge(std::string_view name) {
  if (!name.starts_with("br") || name.size() < 3) return false;
  return std::all_of(name.begin() + 2, name.end(), [](char c) { return c >= '0' && c <= '9'; });
}

// Lower is better: 0 the main or Wi-Fi interface (en0, wl*), 1 bridges and
// access points that phones join (bridge100, ap1, br0), 2 other wired
// interfaces (en*, eth*), 3 everything else, among them the host-only
// bridges of containers and virtual machines (docker0, br-<id>, virbr0),
// which phones cannot join; 10 more for a public address.
int rank(std::string_view name, std::uint32_t ip) {
  int value = 3;
  if (name == "en0" || name.starts_with("wl") || is_wifi_name(name)) {
    value = 0;
  } else if ((name.size() >= 6 && name.starts_with("bridge")) || name.starts_with("ap") || is_numbered_bridge(name)) {
    value = 1;
  } else if (name.starts_with("en") || name.starts_with("eth")) {
    value = 2;
  }
  return is_private(ip) ? value : value + 10;
}

std::string dotted(std::uint32_t ip) {
  return fmt::format("{}.{}.{}.{}", ip >> 24, (ip >> 16) & 0xFF, (ip >> 8) & 0xFF, ip & 0xFF);
}

}  // namespace

json::Json LanAddress::to_json() const { return json_table().write(*this); }

std::vector<LanAddress> rank_addresses(std::vector<InterfaceAddress> entries) {
  std::erase_if(entries, [](const InterfaceAddress& e) {
    if (!e.up || !e.running || e.loopback || e.name.empty() || is_unusable_address(e.ipv4)) return true;
    return std::any_of(kUnreachablePrefixes.begin(), kUnreachablePrefixes.end(),
                       [&](std::string_view prefix) { return e.name.starts_with(prefix); });
  });
  struct Ranked {
    int rank;
    const InterfaceAddress* entry;
  };
  std::vector<Ranked> ranked;
  ranked.reserve(entries.size());
  for (const auto& e : entries) ranked.push_back({rank(e.name, e.ipv4), &e});
  std::stable_sort(ranked.begin(), ranked.end(), [](const Ranked& a, const Ranked& b) {
    if (a.rank != b.rank) return a.rank < b.rank;
    if (a.entry->name != b.entry->name) return a.entry->name < b.entry->name;
    return a.entry->ipv4 < b.entry->ipv4;
  });
  std::vector<LanAddress> out;
  std::unordered_set<std::uint32_t> seen;
  for (const auto& r : ranked) {
    if (seen.insert(r.entry->ipv4).second) out.push_back({r.entry->name, dotted(r.entry->ipv4)});
  }
  return out;
}

std::vector<LanAddress> lan_addresses() {
  ifaddrs* list = nullptr;
  if (::getifaddrs(&list) != 0) return {};
  std::vector<InterfaceAddress> entries;
  for (const ifaddrs* item = list; item; item = item->ifa_next) {
    if (!item->ifa_addr || item->ifa_addr->sa_family != AF_INET || !item->ifa_name) continue;
    const auto* address = reinterpret_cast<const sockaddr_in*>(item->ifa_addr);
    entries.push_back({item->ifa_name, ntohl(address->sin_addr.s_addr), (item->ifa_flags & IFF_UP) != 0,
                       (item->ifa_flags & IFF_RUNNING) != 0, (item->ifa_flags & IFF_LOOPBACK) != 0});
  }
  ::freeifaddrs(list);
  return rank_addresses(std::move(entries));
}

}  // namespace bfx_core::lan
