// Small text helpers shared by every module.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace emberly::str {

std::string_view Trim(std::string_view s);
std::string Lower(std::string_view s);
/// ASCII case-insensitive equality, the way member names are matched.
bool EqualFold(std::string_view a, std::string_view b);
bool StartsWith(std::string_view s, std::string_view prefix);
bool Contains(std::string_view s, std::string_view part);
std::vector<std::string> Split(std::string_view s, char sep);
std::string Join(const std::vector<std::string>& parts, std::string_view sep);
/// Leading part of at most n bytes (a plain byte cut).
std::string Clip(std::string_view s, size_t n);

}  // namespace emberly::str
