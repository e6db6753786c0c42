/*
 * Keeps an mDNS advertisement for the dashboard alive on its own stop-aware thread. Advertise
 * registers once, then on each period re-registers when the registration is gone, has stopped
 * running, or the address list has changed.
 */
#include "app/advertiser.h"

#include "app/lanaddr.h"
#include "base/strings.h"

namespace emberly::app {

Advertiser::Advertiser(Logger& log, AdvertiseOptions opt) : log_(log), opt_(std::move(opt)) {
  // An empty interfaces function falls back to every interface that is up.
  if (!opt_.interfaces) opt_.interfaces = [] { return UpInterfaces(); };
}

Advertiser::~Advertiser() = default;  // the jthread stops the task and joins it

void Advertiser::Start(const std::string& name, int port) {
  // A second Start while the task runs is ignored.
  if (name.empty() || task_.joinable()) return;
  task_ = std::jthread([this, name, port](std::stop_token stop) { Advertise(name, port, stop); });
}

void Advertiser::Advertise(const std::string& name, int port, std::stop_token stop) {
  if (name.empty()) return;
  if (auto ok = opt_.available(); !ok) {
    log_.Print("mdns: " + ok.error().message);
    return;
  }
  Register(name, port);
  Ticker ticker(opt_.period, Ticker::Clock::now());
  Wakeup never;
  // The Wakeup is never signalled, so the loop wakes only at the ticker's due time or on stop.
  while (never.WaitUntil(stop, ticker.Due()) != Wakeup::Why::kStop) {
    ticker.Take(Ticker::Clock::now());
    // The address list is compared as text against what the last Register recorded.
    if (responder_ && responder_->Running() && AddressListText(opt_.addresses()) == mdnsIPs_)
      continue;
    Register(name, port);
  }
  responder_.reset();
}

void Advertiser::Register(const std::string& name, int port) {
  std::vector<std::string> ips = opt_.addresses();
  mdnsIPs_ = AddressListText(ips);
  // Without an address the running advertisement, if any, stays as it is.
  if (ips.empty()) return;
  // The old registration is dropped before the new one is made.
  responder_.reset();

  platform::MdnsService s;
  s.instance = "neoHub";
  s.type = "_http._tcp";
  s.domain = "local.";
  s.host = name;
  s.port = port;
  s.addresses = ips;
  s.txt = {"path=/"};
  for (const auto& iface : opt_.interfaces()) s.interfaces.push_back(iface.index);

  auto reg = opt_.registerService(s);
  if (!reg) {
    log_.Print("mdns: " + reg.error().message);
    return;
  }
  // On failure responder_ stays empty, so the next period tries again.
  responder_ = std::move(*reg);
  log_.Print("mdns: advertising http://" + name + ".local:" + std::to_string(port) + "/ on [" +
             str::Join(ips, " ") + "]");
}

}  // namespace emberly::app
