// Advertises the dashboard on the local network by multicast DNS when the
// user has configured a name, and renews the advertisement when the
// computer's addresses change.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <string>
#include <stop_token>
#include <thread>
#include <vector>

#include "base/error.h"
#include "base/log.h"
#include "base/ticker.h"
#include "platform/mdns.h"
#include "platform/netif.h"

namespace emberly::app {

using RegisterFn = std::function<emberly::Result<std::unique_ptr<platform::MdnsRegistration>>(
    const platform::MdnsService&)>;

struct AdvertiseOptions {
  std::chrono::milliseconds period{5 * 60 * 1000};  // how often addresses are checked
  std::function<std::vector<std::string>()> addresses;  // LanAddresses, best first
  std::function<std::vector<platform::InterfaceInfo>()> interfaces;  // empty: UpInterfaces()
  RegisterFn registerService = platform::RegisterMdns;
  /// Checked once: where the system cannot advertise, the task says why and ends.
  std::function<Status()> available = platform::MdnsAvailable;
};

class Advertiser {
 public:
  Advertiser(Logger& log, AdvertiseOptions opt);
  /// Stops the task (withdrawing the advertisement) and waits for it.
  ~Advertiser();
  Advertiser(const Advertiser&) = delete;
  Advertiser& operator=(const Advertiser&) = delete;

  /// Starts Advertise as a task of its own; with an empty name nothing runs.
  void Start(const std::string& name, int port);

  /// Registers, then checks every period until stop is requested. Returns
  /// at once for an empty name.
  void Advertise(const std::string& name, int port, std::stop_token stop);

 private:
  void Register(const std::string& name, int port);

  Logger& log_;
  AdvertiseOptions opt_;
  // Touched by the advertising task alone.
  std::string mdnsIPs_;
  std::unique_ptr<platform::MdnsRegistration> responder_;

  std::jthread task_;  // last: stops before the rest goes
};

}  // namespace emberly::app
