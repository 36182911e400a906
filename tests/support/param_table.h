// Checks a node type's parameter table as qdinfo --json reports it.
#pragma once

#include <nlohmann/json.hpp>

#include <string>

#include "testing.h"

namespace qdtest {

// The one entry that qdinfo --json TYPE reports (an empty object, with a
// failure recorded, when qdinfo fails or reports anything else).
nlohmann::json qdinfoNode(const std::string& type);

// `rows` is a JSON array, in index order, of [name, type, default] or
// [name, type, default, [enum value names...]]. Every reported parameter
// must hold exactly its index, name, type, default and, where the row names
// them, its enum values. Defaults compare as JSON values: qdinfo writes each
// float as the shortest text that reads back to it, so a 0.18 in a row
// matches the float 0.18f and no other.
void expectParamTable(const std::string& type, const std::string& rows);

// The same, after checking the node's output type ("float", "RGB", "vector").
void expectParamTable(const std::string& type, const std::string& output, const nlohmann::json& rows);
void expectParamTable(const std::string& type, const std::string& output, const std::string& rows);
void expectParamTable(const std::string& type, const std::string& output, const char* rows);

// The twelve remap rows shared by the texture nodes, as table text.
inline constexpr const char* kRemapRows = R"(
    ["RMPinputMin", "float", 0.0], ["RMPinputMax", "float", 1.0],
    ["RMPcontrast", "float", 1.0], ["RMPcontrastPivot", "float", 0.5],
    ["RMPbias", "float", 0.5], ["RMPgain", "float", 0.5],
    ["RMPoutputMin", "float", 0.0], ["RMPoutputMax", "float", 1.0],
    ["RMPclampEnable", "bool", true], ["RMPthreshold", "bool", false],
    ["RMPclampMin", "float", 0.0], ["RMPclampMax", "float", 1.0])";

}  // namespace qdtest
