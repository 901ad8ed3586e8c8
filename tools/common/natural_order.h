// File names in the order a person counts them: runs of digits compare by their value, so that
// "f2.raw" comes before "f10.raw", and everything else character by character.
#pragma once

#include <string>

namespace pelro::natural_order {

bool natural_less(const std::string& a, const std::string& b);

}  // namespace pelro::natural_order
