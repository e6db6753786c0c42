// The /proc and /sys readers on fixture trees: a Raspberry Pi names itself
// only in the device tree and reports its SoC temperature in one thermal
// zone; a PC has firmware tables and several zones, some of them bogus.
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <map>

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

}  // namespace
}  // namespace emberly::platform
