// The /proc and /sys readers on fixture trees: a Raspberry Pi names itself
// only in the device tree and reports its SoC temperature in one thermal
// zone; a PC has firmware tables and several zones, some of them bogus.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>
#include <vector>

#include "platform/linux/hostinfo_linux.h"
#include "../support/portable.h"

namespace emberly::platform {
namespace {

namespace fs = std::filesystem;

class FixtureTree : public ::testing::Test {
 protected:
  void SetUp() override { root_ = emberly::testing::MakeTempDir("emberly-sysfs"); }
  void TearDown() override { fs::remove_all(root_); }
  void Make(const std::map<std::string, std::string>& files) {
    fs::remove_all(root_);
    fs::create_directories(root_);
    for (const auto& [rel, text] : files) {
      fs::path p = fs::path(root_) / rel;
      fs::create_directories(p.parent_path());
      std::ofstream(p, std::ios::binary) << text;
    }
  }
  std::string root_;
};

const std::string kPiModel("Raspberry Pi 4 Model B Rev 1.4\0", 31);

TEST_F(FixtureTree, ModelFromFirmwareTablesElseDeviceTree) {
  struct Case {
    std::map<std::string, std::string> files;
    std::string want;
  };
  const Case cases[] = {
      {{{"proc/device-tree/model", kPiModel}}, "Raspberry Pi 4 Model B Rev 1.4"},
      {{{"sys/class/dmi/id/sys_vendor", "LENOVO\n"},
        {"sys/class/dmi/id/product_name", "20XW\n"},
        {"proc/device-tree/model", kPiModel}},
       "LENOVO 20XW"},
      {{{"sys/class/dmi/id/sys_vendor", "QEMU\n"}}, "QEMU"},
      {{{"sys/class/dmi/id/product_name", " \n"}, {"proc/device-tree/model", kPiModel}},
       "Raspberry Pi 4 Model B Rev 1.4"},
      {{}, ""},
  };
  for (const auto& c : cases) {
    Make(c.files);
    EXPECT_EQ(MachineModelAt(root_), c.want);
  }
}

TEST_F(FixtureTree, TemperatureIsTheHottestPlausibleZone) {
  struct Case {
    std::map<std::string, std::string> files;
    std::optional<double> want;
  };
  const Case cases[] = {
      // The Pi's one SoC sensor.
      {{{"sys/class/thermal/thermal_zone0/temp", "48312\n"}}, 48.312},
      {{{"sys/class/thermal/thermal_zone0/temp", "41000\n"},
        {"sys/class/thermal/thermal_zone1/temp", "-274000\n"},  // placeholder
        {"sys/class/thermal/thermal_zone2/temp", "not a number\n"},
        {"sys/class/thermal/thermal_zone3/temp", "55500\n"},
        {"sys/class/thermal/thermal_zone4/temp", "200000\n"}},  // placeholder
       55.5},
      {{{"sys/class/thermal/thermal_zone0/temp", "\n"}}, std::nullopt},
      {{}, std::nullopt},
  };
  for (const auto& c : cases) {
    Make(c.files);
    auto got = TemperatureCelsiusAt(root_);
    ASSERT_EQ(got.has_value(), c.want.has_value());
    if (got) {
      EXPECT_DOUBLE_EQ(*got, *c.want);
    }
  }
}

TEST_F(FixtureTree, OwnDomainsFromHostsAndResolverSettings) {
  struct Case {
    std::map<std::string, std::string> files;
    std::string host;
    std::vector<std::string> want;
  };
  const Case cases[] = {
      {{}, "homepc", {}},
      // The full name from the hosts line naming the machine; other lines'
      // names and comments are not ours.
      {{{"etc/hosts", "127.0.0.1 localhost\n127.0.1.1 homepc.Example.ORG homepc\n"
                      "10.0.0.9 other.evil.example other # homepc.evil.example\n"}},
       "HomePC",
       {"example.org"}},
      // systemd-resolved's stub lists what DHCP handed out.
      {{{"etc/resolv.conf", "# generated\nnameserver 127.0.0.53\noptions edns0\n"
                            "search fritz.box corp.example.\ndomain fritz.box\n"}},
       "homepc",
       {"fritz.box", "corp.example"}},
      {{{"etc/hosts", "127.0.1.1 raspberrypi\n"}, {"etc/resolv.conf", "nameserver 1.1.1.1\n"}},
       "raspberrypi",
       {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.host);
    Make(c.files);
    EXPECT_EQ(OwnDomainsAt(root_, c.host), c.want);
  }
}

}  // namespace
}  // namespace emberly::platform
