/*
 * Turns an Asio error code into a short lower-case text. A fixed set of common codes map to fixed
 * wording. Any other code falls back to the system's message, with trailing full stops, spaces and
 * line breaks removed and its first letter lowered by LowerFirst.
 */
#include "base/socket_error.h"

#include <boost/asio/error.hpp>

#include "base/strings.h"

namespace emberly {

namespace asio = boost::asio;

std::string SocketErrorText(const boost::system::error_code& ec) {
  namespace err = asio::error;
  if (ec == err::eof) return "EOF";
  if (ec == err::connection_refused) return "connection refused";
  if (ec == err::address_in_use) return "address already in use";
  if (ec == err::access_denied) return "permission denied";
  if (ec == err::connection_reset) return "connection reset by peer";
  if (ec == err::connection_aborted) return "software caused connection abort";
  if (ec == err::broken_pipe) return "broken pipe";
  if (ec == err::network_unreachable) return "network is unreachable";
  if (ec == err::host_unreachable) return "no route to host";
  if (ec == err::network_down) return "network is down";
  if (ec == err::timed_out) return "connection timed out";
  if (ec == err::host_not_found) return "no such host";
  if (ec == err::host_not_found_try_again)
    return "temporary failure in name resolution";
  if (ec == err::address_family_not_supported)
    return "address family not supported by protocol";
  std::string text = ec.message();
  while (!text.empty() && (text.back() == '.' || text.back() == ' ' ||
                           text.back() == '\r' || text.back() == '\n'))
    text.pop_back();
  // A message that held only stripped characters, or none, becomes "unknown error".
  return text.empty() ? "unknown error" : str::LowerFirst(std::move(text));
}

}  // namespace emberly
