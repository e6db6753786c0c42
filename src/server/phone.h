// The phone link: the dashboard's LAN addresses as JSON, a QR code of any
// short text as a PNG image, and a small stand-alone page that shows the
// main address as a code and as text.
#pragma once

#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include <boost/asio/thread_pool.hpp>

#include "base/error.h"
#include "server/http.h"
#include "server/options.h"
#include "server/reply.h"

namespace emberly::server {

/// Longest text GET /qr.png encodes, in bytes.
inline constexpr size_t kMaxQrText = 500;
/// Width and height of the QR image, pixels.
inline constexpr int kQrImageSize = 320;

/// "http://ADDR:PORT/" for each of opt.addresses(), in that order (the port
/// always written); none when addresses is unset or gives nothing.
std::vector<std::string> LanUrls(const Options& opt);

/// GET /api/addresses: {"urls":[...]|null,"primary":"...","nameUrl":"..."}.
Response ServeAddresses(const Options& opt);
/// GET /qr.png?text=...: the text as a QR code, 320 by 320 pixels, drawn
/// on the calling thread.
Response ServeQr(const Request& req);
/// GET /phone: the phone-link page.
Response ServePhone(const Options& opt);

/// The text as a QR code (level M, smallest version, 4-module quiet zone)
/// drawn on size by size pixels, black on white, as PNG bytes.
Result<std::string> QrPng(std::string_view text, int size = kQrImageSize);

/// The phone-link page; an empty primary gives the "no address" page. A
/// non-empty nonce is put on the inline style sheet, for the page's policy.
std::string PhonePage(std::string_view primary, const std::vector<std::string>& others,
                      std::string_view nameURL, std::string_view nonce = "");

/// The last few QR images, by text: the pages ask for the same address over
/// and over, and drawing one costs milliseconds of processor time. New ones
/// are drawn one at a time on a thread of the cache's own, so a flood of new
/// texts takes at most one core and never queues ahead of hub work.
class QrCache {
 public:
  using Png = std::shared_ptr<const std::string>;
  QrCache();
  ~QrCache();  // draws what is queued, so every caller gets its answer
  QrCache(const QrCache&) = delete;
  QrCache& operator=(const QrCache&) = delete;

  /// The kept image of text; null when there is none.
  Png Find(std::string_view text);
  /// The kept image, or a new one drawn on this thread and kept.
  Result<Png> Render(std::string_view text);
  /// done gets the image exactly once: at once when it is kept, else from
  /// the drawing thread.
  void Get(std::string text, std::function<void(Result<Png>)> done);

 private:
  static constexpr size_t kEntries = 8;
  std::mutex mu_;
  std::list<std::pair<std::string, Png>> entries_;  // latest use first
  boost::asio::thread_pool drawer_{1};
};

/// A phone route's handler: answers through reply exactly once, at once or
/// later from another thread. The request lives only during the call.
using PhoneHandler = std::function<void(const Request&, Reply)>;
using PhoneRouteAdder =
    std::function<void(const std::string& method, const std::string& pattern, PhoneHandler fn)>;

/// Registers GET /api/addresses, GET /qr.png and GET /phone. The handlers
/// keep references to opt and qr, which must outlive them.
void PhoneRoutes(const Options& opt, QrCache& qr, const PhoneRouteAdder& add);

}  // namespace emberly::server
