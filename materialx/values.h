// MaterialX value strings: floats in their shortest exact text, triples,
// matrices and arrays as comma-separated lists.
#pragma once

#include <optional>
#include <string>
#include <vector>

namespace qdmtlx {

std::string floatText(float v);
std::string listText(const float* v, size_t n);

// The comma-separated floats of `text` (spaces around items allowed); none
// when an item is not a number or is out of range. An empty or blank text is
// an empty list.
std::optional<std::vector<float>> parseFloats(const std::string& text);
std::optional<int> parseInteger(const std::string& text);

// An enumeration value's name as MaterialX lists it: MaterialX separates
// `enum` lists with commas, so a comma inside a name becomes ';'.
std::string enumText(const std::string& name);

// A name MaterialX accepts for an element: letters, digits and '_', not
// starting with a digit.
bool validName(const std::string& name);

}  // namespace qdmtlx
