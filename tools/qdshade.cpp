// qdshade: evaluates a shader network at given shading points, or bakes it
// over a UV grid into an image.
#include <cstdio>
#include <cstring>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_set>
#include <filesystem>
#include <system_error>
#include <vector>

#include "host/matrix.h"
#include "host/messages.h"
#include "host/network.h"
#include "host/output_slot.h"
#include "image_layer.h"
#include "pixels/texture_service.h"
#include "materialx/library.h"
#include "materialx/materialx.h"
#include "surfaces/host_types.h"
#include "render/scene.h"
#include "toolkit/atomic_file.h"
#include "toolkit/command_line.h"
#include "toolkit/evaluation_threads.h"
#include "toolkit/input_text.h"
#include "toolkit/json_input.h"
#include "toolkit/json_output.h"
#include "toolkit/network_files.h"
#include "toolkit/suggest.h"
#include "toolkit/thread_limit.h"

using namespace qdhost;

namespace {

const char* kAbout = R"(Evaluates the root node of NETWORK.json once per input line, or bakes it over
a UV grid into an image. A network may also be a MaterialX 1.39 document
(NETWORK.mtlx; see qdinfo --convert).

NETWORK.json: {"nodes": [{"name": "n", "type": "qdRemapFloat", "params": {...}}, ...],
               "root": "n"}   (root may be left out when there is one node)
  A parameter value is a number (or "nan", "inf", "-inf"), an integer, true/false,
  an enum value name or index, [x, y, z], a string, four rows of four numbers,
  a list of numbers or of [r, g, b] (array parameters),
  or a link {"link": "node"} / {"link": "node.r"}.

Input (--input FILE, default stdin): JSON Lines, one shading sample per line.
  Keys, all optional:
    P Po N Nf Ng Ngf Ns dPdu dPdv Ld Rd Ro   [x, y, z]
    u v area                                  numbers
    dudx dudy dvdx dvdy                       numbers: the pixel's footprint in u and v
    M                                         four rows of four numbers: the object's
                                              transform to world space
    fi tid Rr Rt object                       integers (face index, thread index,
                                              ray depth, ray-type flags, object)
    user      {"Pref": [x, y, z], "weight": 0.5}: user attributes of the object
              (a number, or a list of two to four numbers)
    messages  {"name": [r, g, b]}: RGB messages already published
  Defaults: points and vectors (0, 0, 0), except N Nf Ng Ngf Ns = (0, 0, 1)
  and Rd = (0, 0, -1); numbers 0; Rt 1 (camera ray); object 0; M the identity.

Output (--output FILE, default stdout): one JSON line per input line, in order:
  {"out": ..., "opacity": [r, g, b], "aovs": {...}, "evals": {"node": count},
   "warnings": [...]}
)";

const char* kNotes = R"(Input lines are at most 16 MiB, network and scene files at most 256 MiB.
Bad input prints one line on stderr and exits with status 2, writing nothing;
so does an output that cannot be written whole (--output and --image are
replaced only once complete), or an image format that cannot hold the bake,
before anything is evaluated.
)";

// bakeWidth and bakeHeight stay 0 unless --bake is given. main relies on this to choose between
// bake and shade.
struct Options {
    std::vector<std::string> pluginDirs;
    std::string input, output, network, image, scene, bake;
    int threads = 0;  // 0: one thread, sample thread indices as given
    uint64_t evaluationLimit = 0;  // 0: the default
    int bakeWidth = 0, bakeHeight = 0;
    ImageEncoding encoding;
};

// "WxH" as a bake size, each side 1 to 65536.
CLI::Validator bakeSize() {
    // CLI11 takes an empty string from a validator as acceptance and any other text as the error
    // message.
    return CLI::Validator(
        [](std::string& s) -> std::string {
            // Static, so the validator for one side is built once and reused.
            static const CLI::Validator side = wholeNumber(1, 65536);
            // Splits at the first x: "640x480" gives 640 and 480. "640" has no x and is refused,
            // and "1x2x3" leaves "2x3" as the height for the side check to judge.
            const size_t x = s.find('x');
            std::string w = s.substr(0, x), h = x == std::string::npos ? "" : s.substr(x + 1);
            if (x == std::string::npos || !side(w).empty() || !side(h).empty())
                return "expects WxH, each from 1 to 65536, got " + quote(s);
            return "";
        },
        "", "WxH");
}

// The options, or nullopt when --help or --version has been answered.
std::optional<Options> parseArgs(int argc, char** argv) {
    Options o;
    CommandLine cli("qdshade", kAbout, kNotes);
    cli.need(cli.positional("NETWORK.json", o.network, "network", ""), "");
    cli.plugins(o.pluginDirs);
    cli.option("--input", o.input, "FILE", "the samples, JSON Lines (default: standard input)")->check(fileName());
    cli.option("--output", o.output, "FILE", "the results, one JSON line per sample (default: standard output)")
        ->check(fileName());
    cli.threads(o.threads,
                "spreads the samples over N threads; each sample's thread index is then its worker's index "
                "(sample i goes to worker i mod N). The ray tracer's threads keep to N as well. Default: one "
                "thread, each sample's own thread index");
    cli.evaluationLimit(o.evaluationLimit);
    cli.option("--scene", o.scene, "SCENE.json",
               "rays traced by the nodes (probes) hit the scene's objects; its trace sets apply. Only the "
               "geometry is used")
        ->check(fileName());
    cli.option("--bake", o.bake, "WxH",
               "evaluates over a WxH grid instead: u, v at pixel centres (v = 0 at the bottom row), P = Po = "
               "(u, v, 0), written to --image")
        ->check(bakeSize());
    cli.option("--image", o.image, "FILE",
               "the baked image, its format by the extension. Float files keep the values (scene-linear); 8- "
               "and 16-bit files get them through a display and view (default sRGB, Standard)")
        ->check(fileName());
    cli.option("--display", o.encoding.display, "NAME",
               "the display of a baked 8- or 16-bit file; $OCIO selects another colour configuration");
    cli.option("--view", o.encoding.view, "NAME", "the view of that display (Raw: the values untransformed)");
    // The transform turns the text into a number before it is stored, since the target is an int
    // and the word float is allowed.
    cli.option("--bit-depth", o.encoding.bitDepth, "8|16|float",
               "16 for a 16-bit PNG or TIFF, 8 for an 8-bit TIFF, float for a float TIFF")
        ->transform(bitDepth());
    // The two usage forms are separate modes: JSON Lines in and out, or a bake into an image. The
    // tests after parsing reject options of the bake form when --bake is absent.
    cli.usage({"--plugins", "--input", "--output", "--threads", "--max-evaluations", "--scene", "NETWORK.json"});
    cli.usage({"--plugins", "--threads", "--max-evaluations", needed("--bake"), needed("--image"), "--display",
               "--view", "--bit-depth", "--scene", "NETWORK.json"});
    if (!cli.parse(argc, argv)) return std::nullopt;

    // --bake and --image are only valid together. The encoding options describe an image file, so
    // they are refused when no image is made.
    const bool bake = cli.given("--bake");
    if (bake && o.image.empty()) throw InputError("--bake needs --image FILE");
    if (!bake && !o.image.empty()) throw InputError("--image goes with --bake");
    if (!bake && (cli.given("--display") || cli.given("--view") || cli.given("--bit-depth")))
        throw InputError("--display, --view and --bit-depth go with --bake");
    // bakeSize has already accepted the text, so the x is there and both sides are whole numbers
    // that fit an int: "2048x1024" becomes 2048 and 1024.
    if (bake) {
        const size_t x = o.bake.find('x');
        o.bakeWidth = std::stoi(o.bake.substr(0, x));
        o.bakeHeight = std::stoi(o.bake.substr(x + 1));
    }
    return o;
}

// One input line: a shading context and what stands behind it.
struct Sample {
    // Starts from the defaults, so a key missing from the input line keeps its default value.
    ShaderGlobals sg = defaultShaderGlobals();
    // Held by value, because the shading context itself stores only pointers to its matrices.
    // Those pointers are set in evaluateRange and not while parsing: samples are still being moved
    // into a growing vector then, and a pointer into one would be left dangling. Both matrices are
    // set together or not at all.
    std::optional<Matrix> toWorld, toObject;  // the object's transform ("M"), when given
    UserData user;
    // Kept as a plain list until evaluation, when evaluateRange publishes them to the host before
    // the root node runs.
    std::vector<std::pair<std::string, RGB>> messages;
};

// Accepts whole numbers from 0 to max and names the place of the error through `at`. With max 255,
// 1.5 fails the type test and 300 the range test. Checking here is what makes the callers'
// narrowing casts lossless.
unsigned integerField(const Json& j, const std::string& at, int64_t max) {
    if (!j.is_number_integer()) throw InputError(at + ": expects an integer");
    const int64_t v = j.get<int64_t>();
    if (v < 0 || v > max)
        throw InputError(at + ": expects an integer from 0 to " + std::to_string(max));
    return static_cast<unsigned>(v);
}

// Walks the keys present in the object. Vector keys are matched through a table, the others
// through the chain after it, and a key that neither knows is an error, so a misspelt name cannot
// silently leave a default in place. `at` carries the input name and line into each message.
Sample parseSample(const Json& j, const std::string& at) {
    if (!j.is_object()) throw InputError(at + ": expects a JSON object");
    Sample s;
    ShaderGlobals& sg = s.sg;
    // Pairs a key with a pointer to the member it fills, so that one loop handles the twelve
    // vector fields.
    struct VecField {
        const char* key;
        Vec3 ShaderGlobals::*field;
    };
    static const VecField vecFields[] = {
        {"P", &ShaderGlobals::P},       {"Po", &ShaderGlobals::Po},     {"N", &ShaderGlobals::N},
        {"Nf", &ShaderGlobals::Nf},     {"Ng", &ShaderGlobals::Ng},     {"Ngf", &ShaderGlobals::Ngf},
        {"Ns", &ShaderGlobals::Ns},     {"dPdu", &ShaderGlobals::dPdu}, {"dPdv", &ShaderGlobals::dPdv},
        {"Ld", &ShaderGlobals::Ld},     {"Rd", &ShaderGlobals::Rd},     {"Ro", &ShaderGlobals::Ro},
    };
    // Used only to suggest a near match for an unknown key. A new key has to be added both here
    // and to the table or chain that stores it.
    static const std::vector<std::string> kKeys = {"P",  "Po", "N",    "Nf", "Ng",  "Ngf", "Ns", "dPdu",
                                                   "dPdv", "Ld", "Rd", "Ro", "u",   "v",   "area", "fi",
                                                   "tid", "Rr", "Rt", "object", "user", "messages",
                                                   "dudx", "dudy", "dvdx", "dvdy", "M"};
    for (const auto& [key, value] : j.items()) {
        const std::string where = at + ", key " + quote(key);
        bool done = false;
        for (const VecField& f : vecFields) {
            if (key == f.key) {
                sg.*(f.field) = expectTriple(value, where);
                done = true;
            }
        }
        if (done) continue;
        // The integer keys in this chain pass the largest value their field can hold as the limit,
        // so a tid of 300 is reported and not wrapped to 44. object stops at 0x7FFFFFFF because it
        // is stored as a signed 32-bit number.
        if (key == "u") sg.u = expectFloat(value, where);
        else if (key == "dudx") sg.dudx = expectFloat(value, where);
        else if (key == "dudy") sg.dudy = expectFloat(value, where);
        else if (key == "dvdx") sg.dvdx = expectFloat(value, where);
        else if (key == "dvdy") sg.dvdy = expectFloat(value, where);
        else if (key == "M") {
            s.toWorld = expectMatrix(value, where);
            // The inverse is computed while parsing, so that a singular matrix is reported with
            // its line and key, before any sample is evaluated.
            Matrix inverse;
            if (!invert(*s.toWorld, inverse)) throw InputError(where + ": the matrix is singular");
            s.toObject = inverse;
        }
        else if (key == "v") sg.v = expectFloat(value, where);
        else if (key == "area") sg.area = expectFloat(value, where);
        else if (key == "fi") sg.fi = integerField(value, where, 0xFFFFFFFFll);
        else if (key == "tid") sg.tid = static_cast<uint8_t>(integerField(value, where, 255));
        else if (key == "Rr") sg.Rr = static_cast<uint8_t>(integerField(value, where, 255));
        else if (key == "Rt") sg.Rt = static_cast<uint16_t>(integerField(value, where, 65535));
        else if (key == "object") sg.object = static_cast<int32_t>(integerField(value, where, 0x7FFFFFFF));
        else if (key == "user") {
            if (!value.is_object()) throw InputError(where + ": expects an object");
            for (const auto& [name, v] : value.items()) {
                checkName(name, "the attribute name", where);
                s.user.attributes.push_back(userAttribute(name, v, where + ", attribute " + quote(name)));
            }
        } else if (key == "messages") {
            if (!value.is_object()) throw InputError(where + ": expects an object");
            // The count is tested against the fixed number of slots before any message is stored,
            // so too many messages become an input error here and not a surprise during
            // evaluation.
            if (value.size() > static_cast<size_t>(RGBSlots::kCapacity))
                throw InputError(where + ": more than " + std::to_string(RGBSlots::kCapacity) + " messages");
            for (const auto& [name, v] : value.items()) {
                checkName(name, "the message name", where);
                const Vec3 c = expectTriple(v, where + ", message " + quote(name));
                // A name of exactly kNameSize characters is refused too, so the longest accepted
                // one has kNameSize - 1. evaluateRange later hands the name over as a C string.
                if (name.size() >= RGBSlots::kNameSize)
                    throw InputError(where + ": message name " + quote(name) + " is longer than 63 characters");
                s.messages.emplace_back(name, RGB{c.x, c.y, c.z});
            }
        } else {
            throw InputError(where + ": unknown key" + didYouMean(key, kKeys));
        }
    }
    return s;
}

// Reads the whole input into memory before anything is evaluated, so a malformed last line stops
// the run before the first result exists.
std::vector<Sample> readSamples(std::FILE* in, const std::string& name) {
    std::vector<Sample> samples;
    LineReader lines(in, name);
    std::string line;
    while (lines.next(line)) {
        // A blank line, including one that holds only a carriage return, gives no sample and
        // therefore no result: three lines with an empty one in the middle produce two lines of
        // output.
        if (line.find_first_not_of(" \t\r") == std::string::npos) continue;
        const std::string at = name + ": line " + std::to_string(lines.lineNumber());
        samples.push_back(parseSample(parseJson(line, at), at));
    }
    return samples;
}

// The result of one sample, ready to print.
struct Result {
    ShaderOutput out;       // valid but for a matrix, which points into the sample's scratch memory
    std::vector<float> matrix;  // a matrix result's entries, copied before the next sample
    RGB opacity;
    // One counter per node, indexed by the node's id. resultLine looks the counts up the same way.
    std::vector<uint32_t> evals;
    std::vector<std::string> warnings;
    std::vector<std::pair<std::string, RGB>> aovs;
};

// Evaluates samples [first, ...) with stride `step` on the calling thread.
void evaluateRange(const Node& root, size_t nodeCount, std::vector<Sample>& samples,
                   std::vector<Result>& results, size_t first, size_t step, int threadIndex,
                   const Scene* scene) {
    // Warnings are collected per thread. The previous sink is put back at the end, because the
    // list lives on this function's stack and must not stay registered after it returns.
    WarningList warnings;
    WarningSink* previous = setThreadWarningSink(&warnings);
    // One host serves all samples of this worker, so whatever a result needs from it must be
    // copied out before the next begin().
    HostSample host;
    // Null when no --scene was given.
    host.tracer = scene;
    // Workers interleave: with first 1 and step 3 this one takes samples 1, 4, 7 and so on. Each
    // index belongs to exactly one worker and its result goes to the same index, so no lock is
    // needed and the results keep the input order.
    for (size_t i = first; i < samples.size(); i += step) {
        Sample& s = samples[i];
        Result& r = results[i];
        // Sized and zeroed before begin(), which receives the raw pointer. The vector must not be
        // resized while the sample is being evaluated.
        r.evals.assign(nodeCount, 0);
        // Evaluation works on a copy, so the parsed sample keeps its input values. The matrix
        // pointers refer to the sample in the vector, which stays in place while the workers run.
        ShaderGlobals sg = s.sg;
        sg.M = s.toWorld ? &*s.toWorld : nullptr;
        sg.Minv = s.toObject ? &*s.toObject : nullptr;
        host.begin(sg, &s.user, r.evals.data());
        // Has to follow begin(), which sets the host up for this sample, and precede evaluate(),
        // so that nodes can find the messages.
        for (const auto& [name, value] : s.messages) host.messages.set(name.c_str(), value);
        // An index of -1 means that no thread count was given, and the sample keeps its own tid.
        // Otherwise the worker's index replaces it: with --threads 1 a sample that says tid 5 runs
        // as thread 0.
        if (threadIndex >= 0) sg.tid = static_cast<uint8_t>(threadIndex);
        warnings.items.clear();
        evaluate(root, &sg);
        r.out = sg.out;
        // The output holds only a pointer to the matrix, so its 16 floats are copied now, read as
        // one contiguous block. A null pointer leaves r.matrix empty, which resultLine prints as
        // null.
        if (root.entry->outputType == AI_TYPE_MATRIX && sg.out.pMTX)
            r.matrix.assign(&sg.out.pMTX->m[0][0], &sg.out.pMTX->m[0][0] + 16);
        if (root.entry->outputType == AI_TYPE_MATRIX33 && sg.out.pM33)
            r.matrix.assign(&sg.out.pM33->m[0][0], &sg.out.pM33->m[0][0] + 9);
        r.opacity = sg.out_opacity;
        r.warnings = warnings.items;
        // Copied by name and value, because the host is reused for the next sample.
        for (int k = 0; k < host.aovs.size(); ++k) r.aovs.emplace_back(host.aovs.name(k), host.aovs.value(k));
    }
    setThreadWarningSink(previous);
}

// Evaluation runs on threads with stacks for the deepest networks that
// load, one thread too when no thread count is given.
void evaluateAll(const Node& root, size_t nodeCount, std::vector<Sample>& samples,
                 std::vector<Result>& results, int threads, const Scene* scene) {
    // Must happen before the threads start: they write to elements by index, and growing the
    // vector under them would invalidate their references.
    results.resize(samples.size());
    // Without a thread count one worker takes every sample in order, and the index -1 tells it to
    // leave the tids alone.
    if (threads <= 0) {
        runOnEvaluationThreads(1, [&](int) { evaluateRange(root, nodeCount, samples, results, 0, 1, -1, scene); });
        return;
    }
    // Worker t starts at sample t and steps by the thread count: of 10 samples on 4 threads,
    // worker 1 takes 1, 5 and 9. When there are more threads than samples, the surplus workers
    // find their first index past the end and do nothing.
    runOnEvaluationThreads(threads, [&](int t) {
        evaluateRange(root, nodeCount, samples, results, static_cast<size_t>(t), static_cast<size_t>(threads), t,
                      scene);
    });
}

// A texture that could not be read is an error, as in a render.
void checkTextureReads(const Network& network) {
    // shade and bake both call this after evaluation and before they write results, so a failure
    // to read a texture yields an error and not output computed without it. A network without a
    // texture service passes.
    if (const TextureService* textures = network.textures().service) {
        const std::string failure = textures->readFailure();
        if (!failure.empty()) throw InputError(failure);
    }
}


std::string resultLine(const Network& network, const Node& root, const Result& r) {
    OrderedJson line;
    const uint8_t type = root.entry->outputType;
    if (type == AI_TYPE_MATRIX || type == AI_TYPE_MATRIX33) {
        const size_t n = type == AI_TYPE_MATRIX ? 4 : 3;
        // The size test catches a matrix root that returned no matrix: r.matrix is then empty, not
        // 16 or 9 entries long, and a default JSON value, null, is printed.
        line["out"] = r.matrix.size() == n * n ? matrixJson(r.matrix.data(), n, n) : OrderedJson();
    } else {
        line["out"] = outputJson(type, r.out);
    }
    line["opacity"] = tripleJson(r.opacity);
    std::vector<std::pair<std::string, OrderedJson>> aovs, evals;
    aovs.reserve(r.aovs.size());
    for (const auto& [name, value] : r.aovs) aovs.emplace_back(name, tripleJson(value));
    line["aovs"] = objectOfDistinctKeys(std::move(aovs));
    // Every node, a graph instance's inner ones ("<instance>/<inner>")
    // included, unless a named node (which may hold a '/') or an inner one
    // met before has its name.
    evals.reserve(network.nodes().size());
    // Holds views of the names stored in the nodes, so no text is copied. The network outlives
    // this function.
    std::unordered_set<std::string_view> inner;
    for (const auto& n : network.nodes()) {
        // Nodes without an owner are always listed. If a top-level node is called "a/b" and
        // instance a has an inner node b, both carry that name, and the inner one is skipped to
        // keep the keys distinct. Of two inner nodes with one name, the first is kept.
        if (n->owner && (network.find(n->name) || !inner.insert(n->name).second)) continue;
        evals.emplace_back(n->name, r.evals[n->id]);
    }
    line["evals"] = objectOfDistinctKeys(std::move(evals));
    line["warnings"] = r.warnings;
    return line.dump();
}

// Input is read, evaluated and turned into text completely before the first byte is written, so an
// error at any of those steps leaves stdout empty and an existing output file as it was.
int shade(const Options& o, const Network& network, const Node& root, const Scene* scene) {
    // The output is claimed before any work: a temporary beside it, renamed
    // over it once every line is written.
    std::optional<AtomicFile> out;
    // Stays empty when the results go to standard output. The same test further down chooses where
    // the text is written.
    if (!o.output.empty()) out.emplace(o.output);
    std::vector<Sample> samples;
    if (o.input.empty()) {
        samples = readSamples(stdin, "stdin");
    } else {
        const TextFile in = openTextFile(o.input);
        samples = readSamples(in.get(), o.input);
    }
    std::vector<Result> results;
    evaluateAll(root, network.nodes().size(), samples, results, o.threads, scene);
    checkTextureReads(network);
    std::string text;
    // Follows the order of the samples, whichever worker finished first.
    for (const Result& r : results) text += resultLine(network, root, r) + "\n";
    if (out) {
        out->write(text.data(), text.size());
        // Only this step replaces the output file, so it must come after the complete text has
        // been written.
        out->commit();
    } else {
        writeStdout(text);
    }
    return 0;
}

// Treats each pixel as a sample and evaluates them as shade does, then gathers the colours into an
// image. The root's type and the file format are checked first, because both can be judged without
// evaluating anything.
int bake(const Options& o, const Network& network, const Node& root, const Scene* scene) {
    const int w = o.bakeWidth, h = o.bakeHeight;
    if (!colorOutput(root.entry->outputType))
        throw InputError(o.network + ": the root '" + root.name + "' has a " + outputTypeName(root.entry->outputType) +
                         " output, which --bake cannot make an image of");
    imageLayer().checkOutput(o.image, o.encoding, {"R", "G", "B"});
    // The cast makes the multiplication run in size_t: 65536 x 65536 is 2^32, which an int cannot
    // hold.
    std::vector<Sample> samples(static_cast<size_t>(w) * h);
    for (int y = 0; y < h; ++y) {
        for (int x = 0; x < w; ++x) {
            ShaderGlobals& sg = samples[static_cast<size_t>(y) * w + x].sg;
            // The half moves the sample to the pixel's centre. On a 4 x 2 grid the first pixel
            // gets u = 0.5 / 4 = 0.125 and v = 1 - 0.5 / 2 = 0.75, and the second row gets v =
            // 0.25. Row 0 is the top of the image, hence the flipped v.
            sg.u = (static_cast<float>(x) + 0.5f) / static_cast<float>(w);
            sg.v = 1.0f - (static_cast<float>(y) + 0.5f) / static_cast<float>(h);
            sg.P = sg.Po = Vec3{sg.u, sg.v, 0.0f};
        }
    }
    std::vector<Result> results;
    // Unlike shade, a bake without --threads uses all cores. The count passed on is then positive,
    // so each sample's thread index is its worker's.
    evaluateAll(root, network.nodes().size(), samples, results, o.threads > 0 ? o.threads : allCores(), scene);
    checkTextureReads(network);
    Image image;
    image.width = w;
    image.height = h;
    image.channels = {"R", "G", "B"};
    // Three floats per pixel, appended in sample order, which is already row by row from the top.
    image.pixels.reserve(samples.size() * 3);
    for (const Result& r : results) {
        // Cannot meet a type without a colour, since colorOutput was tested on the same root at
        // the start.
        const RGB c = outputColor(root.entry->outputType, r.out);
        image.pixels.insert(image.pixels.end(), {c.r, c.g, c.b});
    }
    imageLayer().writeImage(o.image, image, o.encoding);
    writeStdout(o.image + "\n");
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    try {
        const std::optional<Options> parsed = parseArgs(argc, argv);
        if (!parsed) return 0;
        const Options& o = *parsed;
        // Every pool of the process (the ray tracer's too) keeps to --threads.
        setThreadLimit(o.threads);
        qdmtlx::registerNetworkReader();
        // The registry is filled before the network file is read against it. It is declared before
        // the network and the scene, so it is destroyed after both.
        Registry registry;
        addHostTypes(registry);
        loadPlugins(registry, o.pluginDirs);
        qdmtlx::addStandardGraphs(registry);
        Network network(registry);
        // 0 means that the option was not given, and the network keeps its own default limit.
        if (o.evaluationLimit) network.setEvaluationLimit(o.evaluationLimit);
        // qdsImage nodes and environment images load the image layer.
        network.setTextures(&layerTextures(), std::filesystem::path(o.network).parent_path().string());
        // The limit and the textures are set before loading. root is a reference, so the network
        // has to stay alive until shade or bake has returned.
        const Node& root = loadNetwork(readNetworkFile(o.network, registry), network, o.network);
        // Stays null without --scene, and that null reaches evaluateRange as the tracer.
        std::unique_ptr<Scene> scene;
        if (!o.scene.empty()) scene = loadSceneFile(o.scene, registry, &layerTextures(), o.evaluationLimit);
        // A bake side is at least 1, so a width above 0 means exactly that --bake was given.
        const int status = o.bakeWidth > 0 ? bake(o, network, root, scene.get()) : shade(o, network, root, scene.get());
        closeStdout();
        return status;
    } catch (const InputError& e) {
        std::fprintf(stderr, "qdshade: %s\n", e.what());
        return 2;
    } catch (const std::exception& e) {
        std::fprintf(stderr, "qdshade: %s\n", e.what());
        return 2;
    }
}
