// A small stand-in for the files the build embeds into the server, so the
// fuzzers need no generated sources.
#include <span>

#include "server/static_files.h"

namespace emberly::server {

std::span<const EmbeddedFile> PublicFiles() {
  static const EmbeddedFile files[] = {
      {"index.html", "<!doctype html><title>x</title>"},
      {"app.js", "'use strict';"},
      {"icons/icon.svg", "<svg/>"},
      {"docs/index.html", "<p>docs</p>"},
      {"docs/a b.txt", "a b"},
  };
  return files;
}

std::span<const EmbeddedFile> ImgFiles() {
  static const EmbeddedFile files[] = {{"day.jpg", "jpg"}, {"night/1.jpg", "jpg"}};
  return files;
}

}  // namespace emberly::server
