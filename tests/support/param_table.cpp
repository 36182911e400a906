/*
 * Runs qdinfo on one node type and compares the parameters it reports with a table of expected
 * rows. The expectParamTable overloads fetch the node through qdinfoNode, return early when it
 * comes back empty, and otherwise pass it on to expectParams, which pairs rows and parameters by
 * position. A failed qdinfo run is recorded as a test failure, while row text that is not valid
 * JSON makes json::parse throw.
 */
#include "param_table.h"

#include <set>

namespace qdtest {

using nlohmann::json;

json qdinfoNode(const std::string& type) {
    const ToolRun run = runTool("qdinfo", {"--json", type});
    if (run.status != 0) {
        ADD_FAILURE() << "qdinfo --json " << type << " exited " << run.status << ": " << run.err;
        return json::object();
    }
    // Parsing with exceptions off turns malformed output into a discarded value, which must be
    // tested before anything is looked up in it.
    const json doc = json::parse(run.out, nullptr, false);
    if (doc.is_discarded() || !doc.contains("nodes") || doc["nodes"].size() != 1 ||
        doc["nodes"][0].value("name", "") != type) {
        ADD_FAILURE() << "qdinfo --json " << type << " reports no single entry for it:\n" << run.out;
        return json::object();
    }
    return doc["nodes"][0];
}

namespace {

void expectParams(const std::string& type, const json& node, const json& rows) {
    ASSERT_TRUE(rows.is_array()) << type << ": the expected rows are no array";
    const json& params = node.at("params");
    // A failed ASSERT leaves the function, so equal sizes keep params[k] below inside the array.
    ASSERT_EQ(params.size(), rows.size()) << type << ": parameter count";
    for (size_t k = 0; k < rows.size(); ++k) {
        const json& p = params[k];
        const json& w = rows[k];
        ASSERT_TRUE(w.is_array() && (w.size() == 3 || w.size() == 4)) << type << " row " << k << ": " << w;
        const std::string where = type + " parameter " + std::to_string(k) + " (" + w[0].get<std::string>() + ")";
        // A missing key reads as null, so it shows as a mismatch instead of throwing.
        EXPECT_EQ(p.value("index", json()), k) << where;
        EXPECT_EQ(p.value("name", json()), w[0]) << where;
        EXPECT_EQ(p.value("type", json()), w[1]) << where;
        EXPECT_EQ(p.value("default", json()), w[2]) << where;
        if (w.size() > 3) EXPECT_EQ(p.value("values", json()), w[3]) << where;
        else EXPECT_FALSE(p.contains("values")) << where << ": values " << p.value("values", json());
        // The documentation keys (description, group, widget, ranges) are checked
        // by the qdinfo and metadata tests.
        std::set<std::string> keys;
        // Comparing whole key sets catches extra fields, and also a missing "default" where the
        // row expects null, which the value check above lets through.
        for (const auto& item : p.items()) keys.insert(item.key());
        for (const char* doc : {"description", "group", "widget", "min", "max", "softMin", "softMax"}) keys.erase(doc);
        std::set<std::string> known = {"index", "name", "type", "default"};
        if (w.size() > 3) known.insert("values");
        EXPECT_EQ(keys, known) << where << ": the fields reported";
    }
}

}  // namespace

void expectParamTable(const std::string& type, const std::string& rows) {
    const json node = qdinfoNode(type);
    if (node.empty()) return;
    expectParams(type, node, json::parse(rows));
}

void expectParamTable(const std::string& type, const std::string& output, const json& rows) {
    const json node = qdinfoNode(type);
    if (node.empty()) return;
    EXPECT_EQ(node.value("output", json()), output) << type << ": output type";
    expectParams(type, node, rows);
}

void expectParamTable(const std::string& type, const std::string& output, const std::string& rows) {
    expectParamTable(type, output, json::parse(rows));
}

// A string literal converts equally well to std::string and json; this exact match keeps such
// calls from being ambiguous.
void expectParamTable(const std::string& type, const std::string& output, const char* rows) {
    expectParamTable(type, output, json::parse(rows));
}

}  // namespace qdtest
