// Socket errors as short lower-case texts, the same on every system: the
// common ones by name (as Linux words them), anything else in the system's
// own words, first letter lowered and final full stop dropped.
#pragma once

#include <string>

#include <boost/system/error_code.hpp>

namespace emberly {

std::string SocketErrorText(const boost::system::error_code& ec);

}  // namespace emberly
