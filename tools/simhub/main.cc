// simhub: a simulated neoHub for the demo and the integration tests.
#include <cmath>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>
#include <vector>

#include "base/strings.h"
#include "control.h"
#include "server.h"
#include "sim.h"

namespace {

using namespace emberly;
using namespace emberly::simhub;

// Printed to stderr by Usage, and to stdout by -h/-help.
constexpr const char* kUsage = R"(usage: simhub [flags]
  -listen HOST:PORT    hub address (default 127.0.0.1:4242; IPv6 as [::1]:4242)
  -control HOST:PORT   HTTP control API address (off when not given)
  -zones N             number of zones, 0 to 64 (default 6)
  -firmware TEXT       the hub's "firmware version" (default 2134)
  -seed N              seed of the simulation (default 1)
  -spec-shapes         answer in the documented forms (numeric FORMAT, ...),
                       not in the ones real hubs were seen to send
  -legacy-off          the legacy API is off: HOST:PORT refuses connections
                       and the newer API's port takes them, unanswered
  -newapi HOST:PORT    that port (default: the hub's host, its port + 1)
  -speed X             simulated seconds per real second (default 1; 0 = only /tick)
  -replay FILE         answer the reads in a dashboard's hub capture as captured;
                       everything else is simulated as usual
faults (all can be changed later with POST /faults):
  -faults JSON         a fault object, as POST /faults takes it
  -down                refuse every connection
  -delay CMD=MS        delay the reply to CMD (or * for every command)
  -close CMD           read CMD, then close without a reply
  -garbage CMD         answer CMD with text that is not JSON
  -no-terminator CMD   answer CMD, then close without the 0x00 byte
  -stall CMD           send half the reply to CMD, then nothing more
  -error CMD[=TEXT]    answer CMD with {"error": TEXT}
  -offline ZONE        the zone is offline
  -low-battery ZONE    the zone reports a low battery
  -skew SECONDS        the hub's clock runs this far ahead (negative: behind)
  -ntp-stopped         the hub's time synchronisation reads "Stopped"
Flags may start with - or --, and take their value as the next word or after =.
)";

// An empty control means no control server. An empty newApi is filled in from listen by main when
// the legacy API is off.
struct Flags {
  std::string listen = "127.0.0.1:4242";
  std::string control;
  std::string newApi;
  bool legacyOff = false;
  SimOptions sim;
  double speed = 1;
};

// Writes the problem (when there is one) and the usage to stderr, then exits with status 2. It
// never returns, so a caller's checks stop there.
[[noreturn]] void Usage(const std::string& problem) {
  if (!problem.empty()) std::fprintf(stderr, "simhub: %s\n", problem.c_str());
  std::fputs(kUsage, stderr);
  std::exit(2);
}

bool ParseNumber(const std::string& text, double* out) {
  char* end = nullptr;
  *out = std::strtod(text.c_str(), &end);
  // True only when the whole text was read, so "" and "12x" fail. strtod skips leading white
  // space, so " 5" passes.
  return !text.empty() && end && *end == '\0';
}

void Patch(Faults& faults, const json::Value& patch) {
  // A fault object that is rejected ends the program with its message.
  if (auto ok = ApplyFaultsJson(faults, patch); !ok) Usage(ok.error().message);
}

// Adds names to one of the fault lists, keeping those already there.
void AddNames(Faults& faults, const char* key, const json::Value& current,
              const std::string& value) {
  // Appends to a copy of the current list and sends the whole list back, so earlier names stay.
  json::Value list = current;
  for (const auto& name : str::Split(value, ',')) list.push_back(name);
  json::Value patch = json::Value::object();
  patch[key] = list;
  Patch(faults, patch);
}

Flags Parse(int argc, char** argv) {
  Flags f;
  Faults& faults = f.sim.faults;
  std::vector<std::string> args(argv + 1, argv + argc);
  for (size_t i = 0; i < args.size(); ++i) {
    std::string name = args[i];
    if (!name.starts_with('-')) Usage("unexpected argument " + name);
    // Strips at most two dashes, so "---x" becomes the unknown flag "-x".
    name.erase(0, name.starts_with("--") ? 2 : 1);
    std::string value;
    bool hasValue = false;
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1), name.resize(eq), hasValue = true;
    }
    // The next word is taken only when a flag asks for a value and none came after '='.
    auto need = [&]() -> const std::string& {
      if (!hasValue) {
        if (i + 1 >= args.size()) Usage("flag -" + name + " needs a value");
        value = args[++i], hasValue = true;
      }
      return value;
    };
    // Booleans never take the next word: "-down false" leaves "false" to be rejected as an
    // unexpected argument. Only "-down=false" turns the fault off.
    auto boolean = [&]() {
      if (!hasValue || value == "true" || value == "1") return true;
      if (value == "false" || value == "0") return false;
      // Usage never returns, so this lambda never falls off its end.
      Usage("flag -" + name + " takes true or false");
    };
    auto number = [&]() {
      double d;
      if (!ParseNumber(need(), &d)) Usage("flag -" + name + " needs a number");
      return d;
    };
    // Taken again for each flag, so list and map flags build on what earlier flags added.
    json::Value current = FaultsJson(faults);

    if (name == "h" || name == "help") {
      std::fputs(kUsage, stdout);
      std::exit(0);
    } else if (name == "listen") {
      f.listen = need();
    } else if (name == "control") {
      f.control = need();
    } else if (name == "zones") {
      double n = number();
      // Rejects fractions as well as values out of range.
      if (n < 0 || n > kMaxZones || n != int(n)) Usage("-zones must be 0 to 64");
      f.sim.zones = int(n);
    } else if (name == "spec-shapes") {
      f.sim.specShapes = boolean();
    } else if (name == "legacy-off") {
      f.legacyOff = boolean();
    } else if (name == "newapi") {
      f.newApi = need();
    } else if (name == "replay") {
      const std::string path = need();
      auto replay = LoadReplay(path);
      if (!replay) Usage(replay.error().message);
      f.sim.replay = std::move(*replay);
    } else if (name == "firmware") {
      f.sim.firmware = need();
    } else if (name == "seed") {
      double n = number();
      if (n < 0 || n != std::floor(n)) Usage("-seed must be a whole number");
      f.sim.seed = uint64_t(n);
    } else if (name == "speed") {
      // 0 is allowed; the usage text gives it as "only /tick".
      f.speed = number();
      if (f.speed < 0) Usage("-speed must not be negative");
    } else if (name == "faults") {
      auto patch = json::Parse(need());
      if (!patch) Usage("-faults: " + patch.error().message);
      Patch(faults, *patch);
    } else if (name == "down") {
      faults.down = boolean();
    } else if (name == "ntp-stopped") {
      faults.ntpStopped = boolean();
    } else if (name == "skew") {
      faults.clockSkewSeconds = number();
    } else if (name == "delay") {
      std::string v = need();
      // Splits at the last '=', so "A=B=50" delays command "A=B" by 50 ms.
      size_t eq = v.rfind('=');
      double ms;
      if (eq == std::string::npos || !ParseNumber(v.substr(eq + 1), &ms))
        Usage("-delay takes CMD=MS");
      json::Value delays = current["delayMs"];
      delays[v.substr(0, eq)] = ms;
      Patch(faults, json::Value{{"delayMs", delays}});
    } else if (name == "error") {
      std::string v = need();
      // Splits at the first '=', so the error text may itself hold '='. Without '=', substr(0,
      // npos) is the whole value and the default text is used.
      size_t eq = v.find('=');
      json::Value errors = current["error"];
      errors[v.substr(0, eq)] =
          eq == std::string::npos ? std::string(kDefaultFaultError) : v.substr(eq + 1);
      Patch(faults, json::Value{{"error", errors}});
    } else if (name == "close" || name == "garbage") {
      // For these two flags the flag's own name is the fault key.
      AddNames(faults, name.c_str(), current[name], need());
    } else if (name == "stall") {
      AddNames(faults, "stall", current["stall"], need());
    } else if (name == "no-terminator") {
      AddNames(faults, "noTerminator", current["noTerminator"], need());
    } else if (name == "offline" || name == "low-battery") {
      // Zone names may hold commas: one name per flag.
      const char* key = name == "offline" ? "offline" : "lowBattery";
      // Appends this one name to the list already there.
      json::Value list = current[key];
      list.push_back(need());
      Patch(faults, json::Value{{key, list}});
    } else {
      Usage("unknown flag -" + name);
    }
  }
  return f;
}

// The newer API sits next to the legacy one: 4243 beside 4242.
std::string NextPort(const std::string& hostPort) {
  auto ep = ParseEndpoint(hostPort);
  if (!ep) Usage(ep.error().message);
  if (ep->port() != 0 && ep->port() != 65535) ep->port(ep->port() + 1);
  return FormatEndpoint(*ep);
}

// Exits with status 1, unlike Usage's 2.
void Fatal(const Error& e) {
  std::fprintf(stderr, "simhub: %s\n", e.message.c_str());
  std::exit(1);
}

}  // namespace

int main(int argc, char** argv) {
  Flags flags = Parse(argc, argv);
  // One io_context with a concurrency hint of 1; every server, the ticker and the signal handler
  // run on it.
  asio::io_context io(1);
  Sim sim(flags.sim);

  WireServer wire(io, sim);
  QuietServer newApi(io);
  // With the legacy API off, only the quiet server listens. The wire server never listens and is
  // not told when the down fault changes.
  if (flags.legacyOff) {
    if (flags.newApi.empty()) flags.newApi = NextPort(flags.listen);
    if (auto ok = newApi.Listen(flags.newApi); !ok) Fatal(ok.error());
  } else {
    if (auto ok = wire.Listen(flags.listen); !ok) Fatal(ok.error());
    // Later changes to the down fault are passed on to the wire server.
    sim.OnDownChanged([&wire](bool down) { wire.SetDown(down); });
  }

  ControlServer control(io, sim);
  if (!flags.control.empty()) {
    if (auto ok = control.Listen(flags.control); !ok) {
      std::fprintf(stderr, "simhub: %s\n", ok.error().message.c_str());
      return 1;
    }
  }
  // The speed is passed through unchanged, including 0.
  StartTicker(io, sim, flags.speed);

  asio::signal_set signals(io, SIGINT, SIGTERM);
#ifdef SIGBREAK
  signals.add(SIGBREAK);  // Ctrl-Break on Windows
#endif
  // Stopping the context makes io.run() return, and main then exits with 0.
  signals.async_wait([&io](boost::system::error_code, int) { io.stop(); });

  if (flags.legacyOff)
    std::printf("simhub legacy API off, newer API on %s\n", newApi.Address().c_str());
  else
    std::printf("simhub listening on %s\n", wire.Address().c_str());
  if (!flags.control.empty()) std::printf("control on %s\n", control.Address().c_str());
  // Flushed so that a process reading piped output sees the addresses before io.run() blocks.
  std::fflush(stdout);

  io.run();
  return 0;
}
