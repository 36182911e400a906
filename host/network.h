// A shader network: node instances, their parameter values and links, and
// the lifecycle that the host drives (Initialize, Update, Finish).
#pragma once

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>
#include <unordered_map>
#include <vector>

#include "input_error.h"
#include "instance.h"

namespace qdhost {

class TextureService;  // pixels/texture_service.h
class NodeTextures;    // textures.h

// The image files a network's nodes read: the service that opens them and
// the folder that relative file names start from.
struct NetworkTextures {
    bool given = false;               // false: none were given (image nodes stay black)
    TextureService* service = nullptr;  // null when given: a node that names a file is an error
    std::string folder;
    NodeTextures* nodes = nullptr;      // the same service, as the node interface's calls see it
};

// The most links one evaluation follows upstream from the node it starts at:
// a chain of kMaxLinkDepth + 1 nodes, each reading the one before it. Each
// link level nests a few calls on the evaluating thread's stack, and the
// host's evaluation threads (evaluation_threads.h) have stacks sized for
// this depth; deeper networks are refused when loaded.
inline constexpr int kMaxLinkDepth = 10000;

// The most node evaluations one sample of a network may take by default.
// A node runs once for every path of links from the root down to it (a
// node reached through two links runs twice), so a network of layers that
// each read the layer below twice doubles its work at every layer. Loading
// counts, for every node, the evaluations of a sample of which it is the
// root, and refuses a network where any count is over the limit. A node
// type that remembers its result per shading point (qdCache) counts once
// however many links read it.
inline constexpr uint64_t kDefaultEvaluationLimit = 1000000;
// The most a limit may be raised to.
inline constexpr uint64_t kMaxEvaluationLimit = 1000000000000000;

class Network {
public:
    explicit Network(const Registry& registry) : registry_(registry) {}
    ~Network();
    Network(const Network&) = delete;
    Network& operator=(const Network&) = delete;

    // Adds an instance of `type` with its declared defaults; an instance of
    // a graph type brings its inner nodes ("<name>/<inner>", owned by it,
    // not found by name).
    Node& addNode(const std::string& type, const std::string& name);
    // Room for `count` nodes in all, before adding many.
    void reserve(size_t count);

    const Registry& registry() const { return registry_; }

    Node* find(const std::string& name);
    const Node* find(const std::string& name) const;
    // Every node, inner nodes of graph instances too, in the order added.
    const std::vector<std::unique_ptr<Node>>& nodes() const { return nodes_; }
    // The nodes added by name (not the inner nodes of graph instances), in order.
    std::vector<const Node*> namedNodes() const;

    // Constant values, by parameter index; the type must match the declaration.
    void setFloat(Node& node, int index, float value);
    void setInt(Node& node, int index, int value);  // int and enum
    void setBool(Node& node, int index, bool value);
    void setTriple(Node& node, int index, Vec3 value);  // RGB, vector, point
    void setPair(Node& node, int index, Vec2 value);    // vector2
    void setQuad(Node& node, int index, Vec4 value);    // RGBA, vector4
    void setString(Node& node, int index, const std::string& value);
    void setMatrix(Node& node, int index, const Matrix& value);
    void setMatrix33(Node& node, int index, const Matrix33& value);
    void setFloatArray(Node& node, int index, std::vector<float> values);
    void setRGBArray(Node& node, int index, std::vector<RGB> values);

    // Links parameter `index` of `target` to `source`'s output; `component`
    // is -1 for the whole output or one of its components (0..3). Throws
    // InputError when the types cannot meet.
    void link(Node& target, int index, const Node& source, int component);

    // Throws InputError when the links form a cycle, when a chain of links
    // is deeper than kMaxLinkDepth, or when a sample of some node would take
    // more evaluations than the evaluation limit. Iterative: any depth is
    // checked on a small stack, in time linear in the nodes and links.
    void checkLinks() const;
    // The most links one evaluation can follow upstream from any node (0
    // without links); the links must be acyclic.
    int linkDepth() const;

    // The most evaluations checkLinks lets one sample take (at least 1).
    void setEvaluationLimit(uint64_t limit) { evaluationLimit_ = limit < 1 ? 1 : limit; }
    uint64_t evaluationLimit() const { return evaluationLimit_; }
    // The most evaluations one sample with `root` as its root can take: the
    // root and every node it reads, once per path of links, nodes that
    // remember their result per point once (saturating at UINT64_MAX); the
    // links must be acyclic.
    uint64_t evaluationsPerSample(const Node& root) const;

    // The image files the nodes read, for those that open them as they
    // update (qdsImage); set before start().
    // `Service` is TextureService, known where this is called.
    template <class Service>
    void setTextures(Service* service, std::string folder) {
        textures_ = NetworkTextures{true, service, std::move(folder), service};
    }
    const NetworkTextures& textures() const { return textures_; }

    // Initialize and Update every node that has not started yet. A node
    // that was initialized is finished, even when its Update throws.
    void start();
    // Update after parameter changes.
    void update(Node& node);
    // Finish every started node; also done by the destructor.
    void finish();

    // A constant of a graph's inner node.
    void setValue(Node& node, int index, const TypedValue& value);

private:
    void checkType(const Node& node, int index, ParamType expected) const;
    // A value held in the node's ParamValue: checked against `type`, marked
    // set, stored in `field` and passed on to a graph's inner parameters.
    template <class T>
    void setHeld(Node& node, int index, ParamType type, T ParamValue::*field, T value) {
        checkType(node, index, type);
        node.set[index] = 1;
        node.values[index].*field = value;
        passOn(node, index);
    }
    Node& makeNode(const NodeEntry& entry, const std::string& name, const Node* owner);
    void expand(Node& instance);
    // Parameter `index` of a graph instance to the inner parameters bound to it.
    void passOn(Node& node, int index);
    static void copyValue(const Node& from, int index, Node& to, int innerIndex);
    // Walks the links depth first without recursion; returns the link depth
    // and, in `deepest`, the node it starts from, and appends every node to
    // `order` after the nodes it reads. Throws on a cycle.
    int walkLinks(const Node** deepest, std::vector<const Node*>& order) const;
    // Throws InputError naming the first node, in `order`, whose samples
    // take more evaluations than the limit.
    void checkEvaluations(const std::vector<const Node*>& order) const;
    const Registry& registry_;
    std::vector<std::unique_ptr<Node>> nodes_;
    std::unordered_map<std::string, Node*> byName_;
    size_t started_ = 0;
    NetworkTextures textures_;
    uint64_t evaluationLimit_ = kDefaultEvaluationLimit;
};

// Evaluates `root` for one sample; the result is in sg->out.
inline void evaluate(const Node& root, ShaderGlobals* sg) {
    runNode(&root, sg);
}

// A shading context with the host's defaults: normals (0, 0, 1), Rd (0, 0, -1),
// camera ray, white opacity, everything else zero.
ShaderGlobals defaultShaderGlobals();

}  // namespace qdhost
