// The phone link: the dashboard's LAN addresses as JSON, a QR code of any
// short text as a PNG image, and a small stand-alone page that shows the
// main address as a code and as text.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"
#include "server/http.h"
#include "server/server.h"

namespace emberly::server {

/// Longest text GET /qr.png encodes, in bytes.
inline constexpr size_t kMaxQrText = 500;
/// Width and height of the QR image, pixels.
inline constexpr int kQrImageSize = 320;

/// "http://ADDR:PORT/" for each of opt.Addresses(), in that order (the port
/// always written); none when Addresses is unset or gives nothing.
std::vector<std::string> lanURLs(const Options& opt);

/// GET /api/addresses: {"urls":[...]|null,"primary":"...","nameUrl":"..."}.
Response ServeAddresses(const Options& opt);
/// GET /qr.png?text=...: the text as a QR code, 320 by 320 pixels.
Response ServeQr(const Request& req);
/// GET /phone: the phone-link page.
Response ServePhone(const Options& opt);

/// The text as a QR code (level M, smallest version, 4-module quiet zone)
/// drawn on size by size pixels, black on white, as PNG bytes.
Result<std::string> QrPng(std::string_view text, int size = kQrImageSize);

/// The phone-link page; an empty primary gives the "no address" page.
std::string phonePage(std::string_view primary, const std::vector<std::string>& others,
                      std::string_view nameURL);

/// &, ', <, > and " as entities.
std::string htmlEscape(std::string_view s);
/// A query value: letters, digits and -_.~ kept, blank as '+', the rest %XX.
std::string queryEscape(std::string_view s);

/// A phone route's handler: whole request in, whole reply out.
using PhoneHandler = std::function<Response(const Request&)>;
/// Registers one route. mayWait is true for handlers too slow for the I/O
/// threads: those run on the worker pool, which may be busy with the hub.
using PhoneRouteAdder = std::function<void(const std::string& method, const std::string& pattern,
                                           bool mayWait, PhoneHandler fn)>;

/// Registers GET /api/addresses, GET /qr.png and GET /phone. The handlers
/// keep a reference to opt, which must outlive them.
void phoneRoutes(const Options& opt, const PhoneRouteAdder& add);

}  // namespace emberly::server
