// gzip members made with Beast's header-only deflate, so neither the host
// build tool nor the Windows build needs a compression library.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include <boost/beast/zlib/deflate_stream.hpp>
#include <boost/beast/zlib/inflate_stream.hpp>

namespace emberly::gzip {

inline uint32_t Crc32(std::string_view data) {
  static const auto kTable = [] {
    std::array<uint32_t, 256> t{};
    for (uint32_t i = 0; i < 256; ++i) {
      uint32_t c = i;
      for (int k = 0; k < 8; ++k) c = (c & 1) ? 0xEDB88320u ^ (c >> 1) : c >> 1;
      t[i] = c;
    }
    return t;
  }();
  uint32_t c = 0xFFFFFFFFu;
  for (unsigned char b : data) c = kTable[(c ^ b) & 0xFF] ^ (c >> 8);
  return c ^ 0xFFFFFFFFu;
}

/// A whole gzip member of data at the given level (1..9); empty when the
/// deflater fails, so callers send the plain bytes instead of a cut member.
inline std::string Compress(std::string_view data, int level = 9) {
  namespace z = boost::beast::zlib;
  z::deflate_stream ds;
  ds.reset(level, 15, 9, z::Strategy::normal);
  // Fixed header: no name, no time (the output depends on the bytes alone).
  std::string out("\x1f\x8b\x08\x00\x00\x00\x00\x00\x02\xff", 10);
  const size_t head = out.size();
  out.resize(head + ds.upper_bound(data.size()) + 16);
  z::z_params zs;
  zs.next_in = data.data();
  zs.avail_in = data.size();
  zs.next_out = out.data() + head;
  zs.avail_out = out.size() - head;
  boost::system::error_code ec;
  for (;;) {
    ds.write(zs, z::Flush::finish, ec);
    if (ec == z::error::end_of_stream) break;
    if (zs.avail_out != 0 || (ec && ec != z::error::need_buffers)) return {};
    // Out of room (the bound should prevent it): grow and go on.
    const size_t used = head + zs.total_out;
    out.resize(out.size() * 2);
    zs.next_out = out.data() + used;
    zs.avail_out = out.size() - used;
  }
  out.resize(head + zs.total_out);
  auto put32 = [&out](uint32_t v) {
    for (int i = 0; i < 4; ++i) out += char((v >> (8 * i)) & 0xFF);
  };
  put32(Crc32(data));
  put32(static_cast<uint32_t>(data.size()));
  return out;
}

/// The bytes of a gzip member as Compress makes it (fixed ten-byte header);
/// nullopt when it does not decode or its check fails.
inline std::optional<std::string> Decompress(std::string_view gz) {
  namespace z = boost::beast::zlib;
  if (gz.size() < 18 || gz.substr(0, 4) != std::string_view("\x1f\x8b\x08\x00", 4))
    return std::nullopt;
  auto get32 = [&gz](size_t at) {
    uint32_t v = 0;
    for (int i = 3; i >= 0; --i) v = (v << 8) | static_cast<unsigned char>(gz[at + i]);
    return v;
  };
  const uint32_t size = get32(gz.size() - 4);
  const uint32_t crc = get32(gz.size() - 8);
  // Deflate expands at most about 1032-fold: a larger stated size is damage.
  if (size > (gz.size() - 18) * 1032 + 64) return std::nullopt;
  // One byte of room beyond the stated size: with the output exactly full
  // the inflater can stop before it has read the end of the stream.
  std::string out(size_t(size) + 1, '\0');
  z::inflate_stream is;
  z::z_params zs;
  zs.next_in = gz.data() + 10;
  // The trailer goes in too: the inflater may look a few bytes past the last
  // block before it reports the end, as it would in a file.
  zs.avail_in = gz.size() - 10;
  zs.next_out = out.data();
  zs.avail_out = out.size();
  boost::system::error_code ec;
  for (;;) {
    const size_t before = zs.total_in + zs.total_out;
    is.write(zs, z::Flush::finish, ec);
    if (ec == z::error::end_of_stream) break;
    if ((ec && ec != z::error::need_buffers) || zs.total_in + zs.total_out == before)
      return std::nullopt;
  }
  if (zs.total_out != size) return std::nullopt;
  out.resize(size);
  if (Crc32(out) != crc) return std::nullopt;
  return out;
}

}  // namespace emberly::gzip
