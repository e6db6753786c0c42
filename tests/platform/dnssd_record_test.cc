// The service as the Windows DNS-SD API gets it: names, the one address
// chosen, the TXT entries split. Built and checked on every platform.
#include <gtest/gtest.h>

#include "platform/mdns.h"

namespace emberly::platform {
namespace {

// Only the address list varies between tests; names, port and TXT entries stay fixed, so each test
// isolates how an address is chosen.
MdnsService Service(std::vector<std::string> addresses) {
  MdnsService s;
  s.instance = "neoHub";
  s.type = "_http._tcp";
  s.domain = "local.";
  s.host = "kitchen";
  s.port = 8484;
  s.addresses = std::move(addresses);
  s.txt = {"path=/", "flag"};
  return s;
}

// The instance name joins instance, type and domain with the domain's trailing dot dropped. A TXT
// entry without "=" becomes a key with an empty value.
TEST(DnsSdRecord, NamesPortAndTxt) {
  auto r = DnsSdRecordFor(Service({"192.168.1.5"}));
  ASSERT_TRUE(r) << r.error().message;
  EXPECT_EQ(r->instance, "neoHub._http._tcp.local");
  EXPECT_EQ(r->host, "kitchen.local");
  EXPECT_EQ(r->port, 8484);
  EXPECT_EQ(r->keys, (std::vector<std::string>{"path", "flag"}));
  EXPECT_EQ(r->values, (std::vector<std::string>{"/", ""}));
}

// Entries that are not dotted IPv4 are skipped, including IPv6, an octet of 256 and a three-octet
// form, and the first valid entry is taken. Its bytes keep the order in which they were written.
TEST(DnsSdRecord, TheBestRankedIPv4AddressIsAdvertised) {
  struct Case {
    const char* name;
    std::vector<std::string> addresses;
    std::array<unsigned char, 4> want;
  };
  const Case cases[] = {
      {"first of the ranking", {"192.168.1.5", "10.8.0.2"}, {192, 168, 1, 5}},
      {"unparsable entries skipped", {"", "fe80::1", "10.0.0.256", "1.2.3", "10.0.0.4"},
       {10, 0, 0, 4}},
      {"byte order as written", {"172.20.16.1"}, {172, 20, 16, 1}},
  };
  for (const auto& c : cases) {
    auto r = DnsSdRecordFor(Service(c.addresses));
    ASSERT_TRUE(r) << c.name;
    EXPECT_EQ(r->ipv4, c.want) << c.name;
  }
}

// An empty list, or one holding only IPv6 and host names, yields an error.
TEST(DnsSdRecord, NoIPv4AddressFails) {
  for (auto list : {std::vector<std::string>{}, std::vector<std::string>{"::1", "host"}})
    EXPECT_FALSE(DnsSdRecordFor(Service(list)));
}

}  // namespace
}  // namespace emberly::platform
