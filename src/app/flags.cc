/*
 * Turns the command-line arguments into Flags, or into an exit code and text for help and errors.
 * ParseFlags walks the arguments left to right and stops at the first non-flag or at "--".
 * exitCode stays -1 when the program should carry on; any problem ends the walk with status 2 and
 * the usage text.
 */
#include "app/flags.h"

#include <cerrno>
#include <cstdlib>

namespace emberly::app {

namespace {

// The boolean spellings a flag value may use.
bool ParseBool(const std::string& s, bool* out) {
  // Only these exact spellings count; "yes" or "TRUE " fail, and the caller reports a parse error.
  for (const char* t : {"1", "t", "T", "TRUE", "true", "True"})
    if (s == t) return *out = true, true;
  for (const char* f : {"0", "f", "F", "FALSE", "false", "False"})
    if (s == f) return *out = false, true;
  return false;
}

std::string Quoted(const std::string& s) { return "\"" + s + "\""; }

}  // namespace

std::string Usage(const std::string& program) {
  return "Usage of " + program +
         ":\n"
         "  -console\n"
         "    \trun in the terminal without a tray icon\n"
         "  -open\n"
         "    \topen the dashboard in the browser once it is up\n"
         "  -port int\n"
         "    \toverride the listen port\n";
}

FlagsOutcome ParseFlags(const std::vector<std::string>& args,
                        const std::string& program) {
  FlagsOutcome out;
  // Every error path returns status 2, with the problem line followed by the usage text.
  auto bad = [&](const std::string& problem) {
    out.exitCode = 2;
    out.output = problem + "\n" + Usage(program);
    return out;
  };
  for (size_t i = 0; i < args.size(); ++i) {
    const std::string& arg = args[i];
    // A lone "-" or any argument without a leading dash ends flag parsing, and the arguments after
    // it are left alone.
    if (arg.size() < 2 || arg[0] != '-') break;  // first non-flag ends flags
    size_t dashes = arg[1] == '-' ? 2 : 1;
    if (dashes == 2 && arg.size() == 2) break;  // "--"
    std::string name = arg.substr(dashes);
    if (name.empty() || name[0] == '-' || name[0] == '=')
      return bad("bad flag syntax: " + arg);
    std::string value;
    bool hasValue = false;
    // "-port=9000" splits into name "port" and value "9000"; "-open=" gives an empty value, which
    // ParseBool rejects.
    if (size_t eq = name.find('='); eq != std::string::npos) {
      value = name.substr(eq + 1);
      name.resize(eq);
      hasValue = true;
    }
    if (name == "h" || name == "help") {
      out.exitCode = 0;
      out.output = Usage(program);
      return out;
    }
    if (name == "console" || name == "open") {
      bool v = true;
      if (hasValue && !ParseBool(value, &v))
        return bad("invalid boolean value " + Quoted(value) + " for -" + name +
                   ": parse error");
      (name == "console" ? out.flags.console : out.flags.open) = v;
    } else if (name == "port") {
      if (!hasValue) {
        if (i + 1 >= args.size()) return bad("flag needs an argument: -port");
        // Without "=", the next argument is the value and the loop skips it, so "-port 9000" uses
        // two entries.
        value = args[++i];
      }
      errno = 0;
      char* end = nullptr;
      long long n = std::strtoll(value.c_str(), &end, 10);
      // The whole text must parse as a number: with "90x", end stops at 'x' and the value fails;
      // an empty value fails too.
      if (value.empty() || *end != '\0' || errno == ERANGE)
        return bad("invalid value " + Quoted(value) + " for flag -port: parse error");
      // A port the system could never open is a typing error, not "taken".
      if (n < 0 || n > 65535)
        return bad("invalid value " + Quoted(value) +
                   " for flag -port: port out of range 0..65535");
      out.flags.port = int(n);
    } else {
      return bad("flag provided but not defined: -" + name);
    }
  }
  return out;
}

}  // namespace emberly::app
