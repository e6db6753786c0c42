/*
 * Serves the phone-link page, the LAN address list and QR code images. LanUrls turns the
 * configured addresses into http URLs with the listening port. ServeAddresses reports those URLs
 * as JSON, and ServePhone renders a page with the first URL as the QR target and the rest listed
 * below. QrPng encodes text as a QR symbol and rasterises it to a grayscale PNG. QrCache keeps
 * recent PNGs in a most-recently-used list under mu_ and draws misses on drawer_, so /qr.png
 * answers at once on a hit or later from that executor. PhoneRoutes captures opt and qr by
 * reference, so both must outlive the routes.
 */
#include "server/phone.h"

#include <cstdint>
#include <exception>
#include <memory>
#include <optional>

#include <boost/asio/post.hpp>
#include <qrcodegen/qrcodegen.hpp>

// The PNG writer is compiled here, privately, so it cannot clash with any
// other copy linked into the program.
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_WRITE_STATIC
#include <stb/stb_image_write.h>

#include "base/strings.h"
#include "json/json.h"
#include "server/guard.h"

namespace emberly::server {

namespace {

// The stb callback: each chunk of encoded PNG bytes is appended to the std::string passed as
// context.
void AppendBytes(void* context, void* data, int size) {
  static_cast<std::string*>(context)->append(static_cast<const char*>(data), size_t(size));
}

qrcodegen::QrCode Encode(std::string_view text) {
  using qrcodegen::QrCode;
  using qrcodegen::QrSegment;
  // The text-mode segmenter stops at a NUL byte; such texts go in as bytes.
  const std::vector<QrSegment> segs =
      text.find('\0') == std::string_view::npos
          ? QrSegment::makeSegments(std::string(text).c_str())
          : std::vector<QrSegment>{
                QrSegment::makeBytes(std::vector<uint8_t>(text.begin(), text.end()))};
  // No boost: the level stays M even where a higher one would fit the size.
  return QrCode::encodeSegments(segs, QrCode::Ecc::MEDIUM, 1, 40, -1, false);
}

// Headers shared by the uncached ServeQr reply and the cached one.
Response PngReply() {
  Response r;
  r.status = 200;
  r.Set("Content-Type", "image/png");
  r.Set("Cache-Control", "no-cache");
  return r;
}

// A kept image, sent without copying.
Response PngReply(const QrCache::Png& png) {
  // view points into the shared bytes, and hold keeps that string alive for as long as the
  // response holds it.
  Response r = PngReply();
  r.view = *png;
  r.hold = png;
  return r;
}

// The text of a /qr.png request, or nullopt when it is unusable.
std::optional<std::string> QrText(const Request& req) {
  std::optional<std::string> text = req.Query("text");
  // A missing, empty or over-long text is refused before any drawing, so such requests cost only a
  // 400.
  if (!text || text->empty() || text->size() > kMaxQrText) return std::nullopt;
  return text;
}

constexpr const char* kPageHead =
    "<!DOCTYPE html>\n"
    "<html lang=\"en\">\n"
    "<head>\n"
    "<meta charset=\"utf-8\">\n"
    "<meta name=\"viewport\" content=\"width=device-width, initial-scale=1\">\n"
    "<title>Emberly on your phone</title>\n"
    "<link rel=\"icon\" href=\"/icons/icon.svg\">\n"
    "<link rel=\"stylesheet\" href=\"/tokens.css\">\n";

// The page's own layout, drawn with the dashboard's tokens (tokens.css),
// then the page up to the card's heading.
constexpr const char* kPageStyled =
    "body{margin:0;min-height:100vh;display:flex;align-items:center;justify-content:center;"
    "background:var(--ground);color:var(--text);font:15px var(--font)}\n"
    ".back{position:fixed;top:14px;left:16px;color:var(--text);opacity:.75;text-decoration:none}\n"
    ".card{box-sizing:border-box;max-width:420px;margin:56px 16px 24px;padding:28px 24px;"
    "text-align:center;background:var(--glass-3);border:1px solid var(--line);border-radius:18px;"
    "box-shadow:var(--shadow)}\n"
    "h1{margin:0 0 14px;font:30px var(--serif)}\n"
    "img{width:260px;height:260px;padding:12px;background:#fff;border-radius:12px}\n"
    ".url{margin:16px 0 10px;font:bold 18px var(--mono);color:var(--amber-2);word-break:break-all}\n"
    ".alt{font-size:12.5px;color:var(--text-2);line-height:1.5}\n"
    "</style>\n"
    "</head>\n"
    "<body>\n"
    "<a class=\"back\" href=\"/#phone\">\xe2\x80\xb9 Back to the dashboard</a>\n"  // U+2039
    "<main class=\"card\">\n"
    "<h1>Phone link</h1>\n";

constexpr const char* kPageEnd =
    "</main>\n"
    "</body>\n"
    "</html>\n";

}  // namespace

std::vector<std::string> LanUrls(const Options& opt) {
  std::vector<std::string> out;
  if (!opt.addresses) return out;
  const std::string port = std::to_string(opt.listenPort);
  for (const std::string& a : opt.addresses()) out.push_back("http://" + a + ":" + port + "/");
  return out;
}

Response ServeAddresses(const Options& opt) {
  const std::vector<std::string> urls = LanUrls(opt);
  json::Writer w;
  w.BeginObject();
  w.Key("urls");
  // With no URLs, urls is JSON null rather than an empty array, and primary is an empty string.
  if (urls.empty()) {
    w.Null();
  } else {
    w.BeginArray();
    for (const std::string& u : urls) w.String(u);
    w.EndArray();
  }
  w.Key("primary").String(urls.empty() ? std::string() : urls.front());
  w.Key("nameUrl").String(opt.nameUrl);
  w.EndObject();
  return JsonResponse(200, w.Take());
}

Result<std::string> QrPng(std::string_view text, int size) {
  try {
    const qrcodegen::QrCode qr = Encode(text);
    const int quiet = 4;
    // The quiet zone is four modules per side, so a 21-module symbol spans 29 modules.
    const int full = qr.getSize() + 2 * quiet;  // modules across, quiet zone included
    // Every pixel takes the module it falls on, so the symbol with its quiet
    // zone fills the image edge to edge (modules may differ by a pixel).
    std::string pixels(size_t(size) * size_t(size), char(0xff));
    for (int y = 0; y < size; ++y) {
      // Maps each pixel to a module by scaling. With full 29 and size 290, pixel 40 gives
      // 40*29/290 - 4 = 0, the symbol's first module. Pixels 0 to 39 give negative coordinates,
      // where getModule returns false, so the quiet zone stays white.
      const int my = y * full / size - quiet;
      for (int x = 0; x < size; ++x) {
        const int mx = x * full / size - quiet;
        if (qr.getModule(mx, my)) pixels[size_t(y) * size_t(size) + size_t(x)] = 0;
      }
    }
    std::string png;
    // One channel, so the row stride equals size. A zero return means the encoder failed.
    if (!stbi_write_png_to_func(AppendBytes, &png, size, size, 1, pixels.data(), size))
      return Fail("png: cannot encode the image");
    return png;
  } catch (const std::exception& e) {
    return Fail(e.what());
  }
}

Response ServeQr(const Request& req) {
  const std::optional<std::string> text = QrText(req);
  if (!text) return ErrorResponse(400, "text required");
  // Draws afresh on each call, with no cache and on the calling thread.
  Result<std::string> png = QrPng(*text);
  if (!png) return ErrorResponse(500, png.error().message);
  Response r = PngReply();
  r.body = std::move(*png);
  return r;
}

QrCache::QrCache() = default;

// Join waits for queued draws to finish, because each posted task uses this.
QrCache::~QrCache() { drawer_.join(); }

void QrCache::Get(std::string text, std::function<void(Result<Png>)> done) {
  // A hit answers on the caller's thread at once. A miss calls done later on the drawer. An
  // exception thrown by done is swallowed, so its request may get no reply.
  if (Png png = Find(text)) return done(png);
  boost::asio::post(drawer_, [this, text = std::move(text), done = std::move(done)] {
    try {
      done(Render(text));  // a text queued twice is drawn once: Render looks first
    } catch (...) {
      // Nothing is left to answer with; the drawer carries on.
    }
  });
}

QrCache::Png QrCache::Find(std::string_view text) {
  std::lock_guard lock(mu_);
  // Linear scan. A hit is spliced to the front, which keeps list order as most recently used first
  // without copying the entry. A miss returns null.
  for (auto it = entries_.begin(); it != entries_.end(); ++it) {
    if (it->first != text) continue;
    Png png = it->second;
    entries_.splice(entries_.begin(), entries_, it);
    return png;
  }
  return nullptr;
}

Result<QrCache::Png> QrCache::Render(std::string_view text) {
  // Checking again means a text queued twice is drawn only once.
  if (Png png = Find(text)) return png;
  Result<std::string> made = QrPng(text);
  if (!made) return std::unexpected(made.error());
  auto png = std::make_shared<const std::string>(std::move(*made));
  std::lock_guard lock(mu_);
  entries_.emplace_front(std::string(text), png);
  // New images go to the front, and past kEntries the back entry, the least recently used, is
  // dropped.
  if (entries_.size() > kEntries) entries_.pop_back();
  return png;
}

std::string PhonePage(std::string_view primary, const std::vector<std::string>& others,
                      std::string_view nameURL, std::string_view nonce) {
  std::string page = kPageHead;
  // The escaped nonce must match the one in the response's Content-Security-Policy, or the page's
  // style is not applied.
  page += nonce.empty() ? "<style>\n" : "<style nonce=\"" + str::HtmlEscape(nonce) + "\">\n";
  page += kPageStyled;
  // Without an address, the page gives a hint and no QR code.
  if (primary.empty()) {
    page += "<p>No network address found. Is this PC connected to your home network?</p>\n";
    page += kPageEnd;
    return page;
  }
  const std::string shown = str::HtmlEscape(primary);
  page += "<p>Point your phone's camera at the code, or type the address.</p>\n";
  // The address is percent-escaped for the query string and HTML-escaped for the alt text and the
  // visible copy.
  page += "<img src=\"/qr.png?text=" + str::PercentEscape(primary, {}, true) + "\" alt=\"QR code for " + shown +
          "\">\n";
  page += "<div class=\"url\">" + shown + "</div>\n";
  page += "<p class=\"alt\">Then tap Share and \"Add to Home Screen\" to keep it as an app.";
  if (!nameURL.empty()) {
    page += "<br>Or type <b>" + str::HtmlEscape(nameURL) +
            "</b> (easier to remember, but it may not work on all portable devices).";
  }
  if (!others.empty()) {
    std::vector<std::string> escaped;
    for (const std::string& o : others) escaped.push_back(str::HtmlEscape(o));
    page += "<br>Other addresses: " + str::Join(escaped, ", ");
  }
  page += "</p>\n";
  page += kPageEnd;
  return page;
}

Response ServePhone(const Options& opt) {
  const std::vector<std::string> urls = LanUrls(opt);
  // A fresh nonce for each response, used both in the header and on the style tag.
  const std::string nonce = NewNonce();
  Response r;
  r.status = 200;
  r.Set("Content-Type", "text/html; charset=utf-8");
  r.Set("Content-Security-Policy", PolicyWithStyleNonce(nonce));
  if (urls.empty()) {
    r.body = PhonePage("", {}, "", nonce);
  } else {
    // The first URL becomes the QR target, and the rest are listed as other addresses.
    r.body = PhonePage(urls.front(), std::vector<std::string>(urls.begin() + 1, urls.end()),
                       opt.nameUrl, nonce);
  }
  return r;
}

void PhoneRoutes(const Options& opt, QrCache& qr, const PhoneRouteAdder& add) {
  const Options* o = &opt;
  // Addresses never wait for the hub: answered at once, even while it hangs
  // and every worker is stuck on it.
  add("GET", "/api/addresses", [o](const Request&, Reply reply) {
    reply(ServeAddresses(*o));
  });
  add("GET", "/qr.png", [&qr](const Request& req, Reply reply) {
    std::optional<std::string> text = QrText(req);
    if (!text) return reply(ErrorResponse(400, "text required"));
    // reply moves into the completion, which may run later on the drawer thread.
    qr.Get(std::move(*text), [reply = std::move(reply)](Result<QrCache::Png> png) {
      if (!png) return reply(ErrorResponse(500, png.error().message));
      reply(PngReply(*png));
    });
  });
  add("GET", "/phone", [o](const Request&, Reply reply) {
    reply(ServePhone(*o));
  });
}

}  // namespace emberly::server
