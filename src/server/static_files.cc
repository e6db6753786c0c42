/*
 * Serves the built-in files. A FileSet indexes embedded files by path, records every ancestor
 * folder, and works out each file's content type and gzip tag once. ServeFiles maps a URL path
 * onto that index. It redirects folders to their slash and files away from one, answers
 * revalidations with 304, and falls back to a folder's index.html or a listing. The path helpers
 * clean and escape paths for the router, and the header readers merge repeated Accept-Encoding and
 * If-None-Match lines.
 */
#include "server/static_files.h"

#include <algorithm>
#include <utility>

#include "base/strings.h"

namespace emberly::server {

namespace {

// This is the part before the last slash, or empty when there is none, which ends the folder walk
// in the constructor: "a/b/c.css" gives "a/b", then "a", then "".
std::string_view Parent(std::string_view p) {
  size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? std::string_view() : p.substr(0, slash);
}

// Trailing slashes are dropped before the last segment is taken, so "/docs/" gives "docs". A name
// with no slash comes back whole.
std::string_view Base(std::string_view p) {
  while (p.size() > 1 && p.back() == '/') p.remove_suffix(1);
  size_t slash = p.rfind('/');
  return slash == std::string_view::npos ? p : p.substr(slash + 1);
}

// A redirect relative to the request path, as a file server gives it:
// no body, the query kept.
Response LocalRedirect(std::string location, std::string_view rawQuery) {
  if (!rawQuery.empty()) {
    location += '?';
    location += rawQuery;
  }
  // The empty method makes Redirect leave out the body.
  return Redirect(location, 301, "");
}

// The gzip copy is a representation of its own, so it gets its own tag.
std::string GzipTag(std::string_view etag) {
  // A tag too short to hold quotes gets no gzip tag. A quoted "abc" becomes "abc-gz", with its
  // closing quote put back.
  if (etag.size() < 2) return std::string();
  return std::string(etag.substr(0, etag.size() - 1)) + "-gz\"";
}

// Headers go in directly: the response is fresh, nothing to replace.
Response Content(const FileSet::Stored& s, const Conditions& cond) {
  const EmbeddedFile& f = s.file;
  Response r;
  r.headers.reserve(6);  // with the cache and security headers the router adds
  // Gzip goes out only when the client accepts it and a packed copy exists. Vary is set whenever a
  // copy exists, since the answer then depends on the request.
  const bool gz = cond.acceptGzip && !f.gzip.empty();
  if (!f.gzip.empty()) r.headers.emplace_back("Vary", "Accept-Encoding");
  if (!f.etag.empty()) {
    r.headers.emplace_back("ETag", gz ? s.gzipTag : std::string(f.etag));
    // Either tag names the same bytes, so either one revalidates.
    if (!cond.ifNoneMatch.empty() && MatchesAnyTag(cond.ifNoneMatch, {f.etag, s.gzipTag})) {
      // A 304 carries the ETag and Vary but no type or body.
      r.status = 304;
      return r;
    }
  }
  r.status = 200;
  r.headers.emplace_back("Content-Type", std::string(s.type));
  if (gz) r.headers.emplace_back("Content-Encoding", "gzip");
  r.view = gz ? f.gzip : f.data;  // built-in data lives as long as the program
  return r;
}

// Lists one folder's direct entries, with folders marked by a trailing slash. Each link passes
// through EscapePath and then HTML escaping; the shown name is only HTML-escaped.
Response DirList(const FileSet& set, std::string_view dir) {
  Response r;
  r.Set("Content-Type", "text/html; charset=utf-8");
  std::string& b = r.body;
  b += "<!doctype html>\n";
  b += "<meta name=\"viewport\" content=\"width=device-width\">\n";
  b += "<pre>\n";
  for (const auto& e : set.List(dir)) {
    std::string name = e.name + (e.dir ? "/" : "");
    std::string href = EscapePath(name);
    // A first segment with a colon would read as a scheme.
    if (href.find(':') != std::string::npos) href = "./" + href;
    b += "<a href=\"" + str::HtmlEscape(href) + "\">" + str::HtmlEscape(name) + "</a>\n";
  }
  b += "</pre>\n";
  return r;
}

}  // namespace

// The root "" is always a folder, so even an empty set can list it. Each file adds every ancestor
// folder of its path.
FileSet::FileSet(std::span<const EmbeddedFile> files) {
  auto d = std::make_shared<Data>();
  d->dirs.insert("");
  for (const auto& f : files) {
    std::string path(f.path);
    d->files.emplace(path, Stored{f, ContentTypeFor(path), GzipTag(f.etag)});
    for (std::string_view p = Parent(path); !p.empty(); p = Parent(p)) {
      d->dirs.emplace(p);
    }
  }
  data_ = std::move(d);
}

std::optional<std::string_view> FileSet::File(std::string_view name) const {
  const Stored* s = Lookup(name);
  if (!s) return std::nullopt;
  return s->file.data;
}

const FileSet::Stored* FileSet::Lookup(std::string_view name) const {
  if (!data_) return nullptr;
  auto it = data_->files.find(name);
  return it == data_->files.end() ? nullptr : &it->second;
}

const EmbeddedFile* FileSet::Find(std::string_view name) const {
  const Stored* s = Lookup(name);
  return s ? &s->file : nullptr;
}

bool FileSet::IsDir(std::string_view name) const {
  if (!data_) return name.empty();
  return data_->dirs.contains(name);
}

std::vector<FileSet::Entry> FileSet::List(std::string_view dir) const {
  std::vector<Entry> out;
  if (!data_ || !IsDir(dir)) return out;
  // The root lists paths with no slash; any other folder lists the paths under "dir/".
  std::string prefix = dir.empty() ? std::string() : std::string(dir) + "/";
  auto take = [&](const std::string& path, bool isDir) {
    // This skips paths outside the folder and the folder's own entry. A remainder that still holds
    // a slash is deeper than one level.
    if (!str::StartsWith(path, prefix) || path.size() == prefix.size()) return;
    std::string_view rest = std::string_view(path).substr(prefix.size());
    if (rest.find('/') != std::string_view::npos) return;
    out.push_back({std::string(rest), isDir});
  };
  for (const auto& [path, _] : data_->files) take(path, false);
  for (const auto& path : data_->dirs) take(path, true);
  // Files and folders are gathered in separate passes, so this sort gives them one order by name.
  std::sort(out.begin(), out.end(),
            [](const Entry& a, const Entry& b) { return a.name < b.name; });
  return out;
}

FileSet PublicFileSet() { return FileSet(PublicFiles()); }
FileSet ImgFileSet() { return FileSet(ImgFiles()); }

// The text after the last dot of the last segment is lower-cased and looked up, so "Style.CSS"
// gets the CSS type. A name with no dot, or an unlisted extension, gives application/octet-stream.
std::string_view ContentTypeFor(std::string_view name) {
  static const std::pair<std::string_view, std::string_view> kTypes[] = {
      {".html", "text/html; charset=utf-8"},
      {".htm", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".json", "application/json"},
      {".webmanifest", "application/manifest+json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".webp", "image/webp"},
      {".gif", "image/gif"},
      {".avif", "image/avif"},
      {".ico", "image/x-icon"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".txt", "text/plain; charset=utf-8"},
      {".xml", "text/xml; charset=utf-8"},
  };
  std::string_view base = Base(name);
  size_t dot = base.rfind('.');
  if (dot != std::string_view::npos) {
    std::string ext = str::Lower(base.substr(dot));
    for (const auto& [e, type] : kTypes) {
      if (e == ext) return type;
    }
  }
  return "application/octet-stream";
}

Response NotFound() {
  Response r;
  r.status = 404;
  r.Set("Content-Type", "text/plain; charset=utf-8");
  r.Set("X-Content-Type-Options", "nosniff");
  r.body = "404 page not found\n";
  return r;
}

// Repeated header lines are joined with commas, so "gzip" in one Accept-Encoding line and "br" in
// another read as one list.
Conditions ConditionsOf(const Request& req) {
  Conditions c;
  std::string accept;
  for (const auto& [name, value] : req.headers) {
    if (str::EqualFold(name, "Accept-Encoding")) {
      accept += value;
      accept += ',';
    } else if (str::EqualFold(name, "If-None-Match")) {
      if (!c.ifNoneMatch.empty()) c.ifNoneMatch += ',';
      c.ifNoneMatch += value;
    }
  }
  c.acceptGzip = AcceptsGzip(accept);
  return c;
}

// An explicit gzip or x-gzip item decides. Failing that, the last "*" item decides, and with
// neither gzip is refused. So "gzip;q=0, *" gives false and "br, *;q=0.5" gives true.
bool AcceptsGzip(std::string_view header) {
  // Read in place: every gzip request passes through here.
  std::optional<bool> gzip, any;
  while (!header.empty()) {
    const size_t comma = std::min(header.find(','), header.size());
    std::string_view item = header.substr(0, comma);
    header.remove_prefix(std::min(comma + 1, header.size()));
    const size_t semi = std::min(item.find(';'), item.size());
    const std::string_view coding = str::Trim(item.substr(0, semi));
    item.remove_prefix(semi);
    bool ok = true;
    while (!item.empty()) {
      item.remove_prefix(1);  // the ';'
      const size_t next = std::min(item.find(';'), item.size());
      std::string_view p = str::Trim(item.substr(0, next));
      item.remove_prefix(next);
      // Parameters other than q leave the item accepted; of several q values, the last counts.
      if (p.size() < 2 || (p[0] != 'q' && p[0] != 'Q') || p[1] != '=') continue;
      // q is at most three decimals: it is zero when every digit is.
      ok = p.substr(2).find_first_not_of("0.") != std::string_view::npos;
    }
    if (str::EqualFold(coding, "gzip") || str::EqualFold(coding, "x-gzip")) {
      // Of several gzip items, any accepted one is enough.
      gzip = gzip.value_or(false) || ok;
    } else if (coding == "*") {
      any = ok;
    }
  }
  if (gzip) return *gzip;
  return any.value_or(false);
}

// Tags are compared with their quotes. A "*" matches only if it comes before any malformed item,
// and an item with no opening quote ends the walk unmatched. An empty entry in tags never matches,
// so a file with no gzip tag is matched only by its own.
bool MatchesAnyTag(std::string_view header, std::initializer_list<std::string_view> tags) {
  size_t i = 0;
  while (i < header.size()) {
    char c = header[i];
    if (c == ' ' || c == '\t' || c == ',') {
      ++i;
      continue;
    }
    if (c == '*') return true;
    if (header.substr(i, 2) == "W/") i += 2;  // weak compare, as this header asks
    if (i >= header.size() || header[i] != '"') return false;
    size_t end = header.find('"', i + 1);
    if (end == std::string_view::npos) return false;
    std::string_view tag = header.substr(i, end + 1 - i);
    for (std::string_view t : tags) {
      if (!t.empty() && t == tag) return true;
    }
    i = end + 1;
  }
  return false;
}

// The checks run in this order: a path ending in /index.html first, then folders, then files, then
// 404.
Response ServeFiles(const FileSet& set, std::string_view urlPath,
                    std::string_view rawQuery, const Conditions& cond) {
  // "/a/index.html" is sent to "./", which the browser resolves to "/a/".
  if (str::StartsWith(urlPath, "/") && urlPath.ends_with("/index.html")) {
    return LocalRedirect("./", rawQuery);
  }
  // The router hands over clean paths; others are cleaned here.
  std::string cleaned;
  std::string_view name = urlPath;
  if (!IsCleanPath(urlPath)) name = cleaned = CleanPath(urlPath);
  while (!name.empty() && name.front() == '/') name.remove_prefix(1);
  while (!name.empty() && name.back() == '/') name.remove_suffix(1);
  // The slash is read from the path as asked, because the name has had its trailing slash cut.
  const bool slash = urlPath.ends_with("/");

  if (set.IsDir(name)) {
    // The redirect is relative, the last segment plus a slash: "/img/x" goes to "x/".
    if (!slash) return LocalRedirect(EscapePath(Base(urlPath)) + "/", rawQuery);
    std::string index = name.empty() ? "index.html" : std::string(name) + "/index.html";
    if (auto f = set.Lookup(index)) return Content(*f, cond);
    return DirList(set, name);
  }
  if (auto f = set.Lookup(name)) {
    // This is relative to the slashed path: "/a/f.css/" goes to "../f.css", which is "/a/f.css".
    if (slash) return LocalRedirect("../" + EscapePath(Base(urlPath)), rawQuery);
    return Content(*f, cond);
  }
  return NotFound();
}

// Empty and "." segments are dropped, and ".." removes the one before it but never climbs above
// the root. A trailing slash is kept unless the result is the root. So "a//b/../c/" gives "/a/c/",
// and "/.." gives "/".
std::string CleanPath(std::string_view p) {
  if (p.empty()) return "/";
  std::vector<std::string_view> parts;
  size_t i = 0;
  while (i <= p.size()) {
    size_t j = p.find('/', i);
    if (j == std::string_view::npos) j = p.size();
    std::string_view seg = p.substr(i, j - i);
    if (seg.empty() || seg == ".") {
      // dropped
    } else if (seg == "..") {
      if (!parts.empty()) parts.pop_back();
    } else {
      parts.push_back(seg);
    }
    i = j + 1;
  }
  std::string out;
  for (auto seg : parts) {
    out += '/';
    out += seg;
  }
  if (out.empty()) return "/";
  if (p.back() == '/') out += '/';
  return out;
}

// This wants a leading slash and no empty, "." or ".." segment. A single trailing slash passes
// because the loop ends there, so "/a/" is clean and "//" is not.
bool IsCleanPath(std::string_view p) {
  if (p.empty() || p[0] != '/') return false;
  for (size_t i = 1; i < p.size();) {
    size_t j = std::min(p.find('/', i), p.size());
    std::string_view seg = p.substr(i, j - i);
    if (seg.empty() || seg == "." || seg == "..") return false;
    i = j + 1;
  }
  return true;
}

std::string EscapePath(std::string_view p) { return str::PercentEscape(p, "$&+,/:;=@"); }

Response Redirect(std::string_view location, int status,
                  std::string_view method) {
  Response r;
  r.status = status;
  r.Set("Location", std::string(location));
  // Only GET and HEAD get the small HTML body with the link; any other method, the empty one
  // included, gets the Location alone.
  if (method == "GET" || method == "HEAD") {
    r.Set("Content-Type", "text/html; charset=utf-8");
    r.body = "<a href=\"" + str::HtmlEscape(location) + "\">Moved Permanently</a>.\n\n";
  }
  return r;
}

}  // namespace emberly::server
