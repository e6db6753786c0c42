// Read-only file sets built into the program (the dashboard's files and the
// backdrop photos) and the handler that serves them the way a browser
// expects from a plain file server: index pages, folder listings, relative
// redirects, 404 for anything that is not in the set.
#pragma once

#include <initializer_list>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "server/http.h"

namespace emberly::server {

/// One file as the build step embeds it: a path below the set's root
/// ("index.html", "icons/icon.svg") and its bytes; text files also carry a
/// gzip copy, and every file from the build a strong entity tag ("\"hex\"").
struct EmbeddedFile {
  std::string_view path;
  std::string_view data;
  std::string_view gzip = {};  // empty: sent as is
  std::string_view etag = {};  // empty: none sent
};

/// What a request asks of a file's representation.
struct Conditions {
  bool acceptGzip = false;
  std::string ifNoneMatch;  // the header's value, empty when absent
};
Conditions ConditionsOf(const Request& req);

/// Whether an Accept-Encoding value takes gzip (a zero q refuses it).
bool AcceptsGzip(std::string_view acceptEncoding);

/// Whether an If-None-Match value names one of the tags ("*" names any).
bool MatchesAnyTag(std::string_view ifNoneMatch, std::initializer_list<std::string_view> tags);

/// The files of web/public and web/img, generated at build time.
std::span<const EmbeddedFile> PublicFiles();
std::span<const EmbeddedFile> ImgFiles();

class FileSet {
 public:
  struct Entry {
    std::string name;
    bool dir = false;
  };

  /// A file with what every answer for it repeats, worked out once.
  struct Stored {
    EmbeddedFile file;
    std::string_view type;  // by the extension
    std::string gzipTag;    // the gzip copy's entity tag
  };

  FileSet() = default;
  /// The data is referenced, not copied: it must outlive the set (embedded
  /// data lives for the whole program).
  explicit FileSet(std::span<const EmbeddedFile> files);

  /// A file by its clean relative path ("" is the root folder, never a file).
  std::optional<std::string_view> File(std::string_view name) const;
  /// The whole entry, gzip copy and tag included; nullptr when absent.
  const EmbeddedFile* Find(std::string_view name) const;
  const Stored* Lookup(std::string_view name) const;
  bool IsDir(std::string_view name) const;
  /// The entries of a folder, ascending by name; empty for a non-folder.
  std::vector<Entry> List(std::string_view dir) const;
  size_t size() const { return data_ ? data_->files.size() : 0; }

 private:
  struct Data {
    std::map<std::string, Stored, std::less<>> files;
    std::set<std::string, std::less<>> dirs;
  };
  std::shared_ptr<const Data> data_;  // shared: copies of a set are cheap
};

/// The embedded sets, ready to hand to the server's options.
FileSet PublicFileSet();
FileSet ImgFileSet();

/// Content type by file extension (letter case ignored);
/// "application/octet-stream" when unknown.
std::string_view ContentTypeFor(std::string_view name);

/// Serves a file set. urlPath is the request path below the set's mount
/// point, with a leading slash and already cleaned ("/", "/icons/a.svg").
/// A gzip copy goes out when the request takes it, and a request that
/// names the file's tag gets 304.
Response ServeFiles(const FileSet& set, std::string_view urlPath,
                    std::string_view rawQuery, const Conditions& cond = {});

/// The plain-text 404 every unknown path gets.
Response NotFound();

/// Lexical path cleaning the router applies: a leading slash, no empty,
/// "." or ".." segments, a trailing slash kept.
std::string CleanPath(std::string_view p);
/// Whether CleanPath(p) == p, found without building a copy.
bool IsCleanPath(std::string_view p);

/// Percent-escapes a path for a Location header or a link.
std::string EscapePath(std::string_view p);

/// A redirect reply; a GET or HEAD also gets a short HTML body.
Response Redirect(std::string_view location, int status,
                  std::string_view method);

}  // namespace emberly::server
