// Reading user JSON: files, numbers (with "nan", "inf", "-inf"), triples,
// matrices and the nodes section shared by networks and scenes.
#pragma once

#include <nlohmann/json.hpp>
#include <string>

#include "host/network.h"

namespace qdhost {

using Json = nlohmann::json;

// Parses a file; InputError names the file, and the line and column of a
// syntax error.
Json readJsonFile(const std::string& path);
// Parses text; `where` prefixes messages (a file name, or "line 3").
Json parseJson(const std::string& text, const std::string& where);

// A number, or one of the strings "nan", "inf", "-inf".
bool toFloat(const Json& j, float& out);
float expectFloat(const Json& j, const std::string& what);
Vec3 expectTriple(const Json& j, const std::string& what);
Vec2 expectPair(const Json& j, const std::string& what);
Vec4 expectQuad(const Json& j, const std::string& what);
Matrix expectMatrix(const Json& j, const std::string& what);
Matrix33 expectMatrix33(const Json& j, const std::string& what);
int expectInt(const Json& j, const std::string& what);
bool expectBool(const Json& j, const std::string& what);
std::string expectString(const Json& j, const std::string& what);

// A user attribute: a number, or a list of two to four numbers ([x, y, z]
// for a point). InputError prefixed by `where`.
UserAttribute userAttribute(const std::string& name, const Json& value, const std::string& where);

// Adds the nodes of a "nodes" array to `network`, sets their parameters and
// links and checks them (cycles, depth); the caller starts the network. `file` prefixes messages.
// A node's "editor" value (its place in a node editor) is not read.
void loadNodes(const Json& nodes, Network& network, const std::string& file);

// A whole network document {"nodes": [...], "root": "name"}: loads and
// starts it (an InputError a node raises as it starts is prefixed with
// `file`), and returns the root.
const Node& loadNetwork(const Json& doc, Network& network, const std::string& file);

}  // namespace qdhost
