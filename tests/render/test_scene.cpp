// Scene loading: what a scene file sets, and one clear message for every
// kind of bad input.
#include <filesystem>

#include "render/scene.h"
#include "testing.h"

namespace {

// Turns a load into a string that can be compared: the text of the InputError, or an empty string
// when the scene loads. Parsing sits inside the try, so malformed JSON is reported the same way as
// a bad value. Any other exception type passes through and fails the test. No texture service is
// handed to loadScene, which the "needs the image layer" case below depends on.
std::string loadSceneError(const std::string& text) {
    try {
        qdhost::loadScene(qdhost::parseJson(text, "scene.json"), qdtest::registry(), "scene.json");
    } catch (const qdhost::InputError& e) {
        return e.what();
    }
    return "";
}

// Goes through real files rather than a parsed string, because the mesh name and the output name
// are resolved against the folder of the scene file.
TEST(SceneLoad, ReadsEveryBlock) {
    // One triangle with texture coordinates and a normal, so one face yields three indices and
    // three uvs. It has to exist before the load, and in the folder that s.json goes to, since the
    // scene names it simply as "tri.obj".
    const std::string obj = qdtest::writeTempFile("tri.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nvt 0 0\nvt 1 0\nvt 0 1\n"
                                                             "vn 0 0 1\nf 1/1/1 2/2/1 3/3/1\n");
    const std::string folder = std::filesystem::path(obj).parent_path().string();
    const std::string path = qdtest::writeTempFile("s.json", R"({
      "options": {"resolution": [64, 32], "samples": 3, "threads": 2, "output": "x.exr", "channels": ["tint"]},
      "camera": {"position": [0, 0, 9], "lookAt": [0, 0, 0], "fov": 30},
      "lights": [{"type": "point", "position": [1, 2, 3], "intensity": 5},
                 {"type": "distant", "direction": [0, -2, 0], "color": [1, 0.5, 0]}],
      "background": [0.1, 0.2, 0.3],
      "nodes": [{"name": "lit", "type": "qdsLitSurface"}],
      "objects": [
        {"name": "a", "type": "sphere", "radius": 2, "shader": "lit", "traceSets": ["x", "y", "x"],
         "user": {"weight": 0.5, "Pref": [1, 2, 3]}},
        {"name": "b", "type": "mesh", "file": "tri.obj", "traceSets": ["y"],
         "transform": [[1, 0, 0, 0], [0, 1, 0, 0], [0, 0, 1, 0], [5, 0, 0, 1]]}
      ]})");
    auto s = qdhost::loadSceneFile(path, qdtest::registry());
    EXPECT_EQ(s->options.width, 64);
    EXPECT_EQ(s->options.height, 32);
    EXPECT_EQ(s->options.samples, 3);
    EXPECT_EQ(s->options.output, folder + "/x.exr");  // relative to the scene file
    EXPECT_EQ(s->options.channels, std::vector<std::string>{"tint"});
    ASSERT_EQ(s->lights.size(), 2u);
    // Directions are normalized on load: (0, -2, 0) has length 2, so y becomes -1.
    EXPECT_FLOAT_EQ(s->lights[1].direction.y, -1.0f);
    ASSERT_EQ(s->objects.size(), 2u);
    EXPECT_EQ(s->objects[0].shader, s->network.find("lit"));
    // Trace set names become ids in order of first appearance, here x = 0 and y = 1. Object "a"
    // lists x, y, x and keeps each id once.
    EXPECT_EQ(s->objects[0].traceSets, (std::vector<int>{0, 1}));
    // Object "b" names y again and reuses id 1, so the shared table stays at two names.
    EXPECT_EQ(s->traceSetNames, (std::vector<std::string>{"x", "y"}));
    EXPECT_EQ(s->objects[0].user.attributes.size(), 2u);
    EXPECT_EQ(s->objects[1].mesh.indices.size(), 3u);
    EXPECT_EQ(s->objects[1].mesh.uvs.size(), 3u);
    // toObject is the inverse of the transform in the scene. Translation sits in the last row, so
    // the 5 in row 3 comes back as -5.
    EXPECT_FLOAT_EQ(s->objects[1].toObject.m[3][0], -5.0f);
}

// Each scene carries one fault and leaves out the blocks it doesn't need, so some cases lean on
// defaults: a camera placed at the origin coincides with the default lookAt, and an up vector
// along z is parallel to the default view.
TEST(SceneLoad, EveryErrorNamesItsPlace) {
    struct Case {
        const char* scene;
        const char* message;
    };
    // The messages are fragments to be found in the error, so a case can pin just the place and
    // the start of the wording. The last two faults come from the JSON text itself: 1e999 is
    // beyond the range of a double, and in {"objects": [} the stray brace is the 14th character,
    // hence column 14.
    const Case cases[] = {
        {R"({"objectz": []})", "scene.json: unknown key 'objectz'"},
        {R"({"options": {"resolution": [0, 10]}})", "key 'resolution': width and height must be from 1"},
        {R"({"options": {"resolution": [10]}})", "key 'resolution': expects [width, height]"},
        {R"({"options": {"samples": 1.5}})", "options, key 'samples': expects an integer"},
        {R"({"options": {"speed": 1}})", "options: unknown key 'speed'"},
        {R"({"camera": {"fov": "wide"}})", "camera, key 'fov': expects a number"},
        {R"({"camera": {"position": [0, 0, 0]}})", "camera: position and lookAt are the same point"},
        {R"({"camera": {"up": [0, 0, 1]}})", "key 'up': must not be parallel"},
        {R"({"lights": [{"type": "spot"}]})",
         "lights[0], key 'type': expects \"point\", \"distant\", \"quad\", \"disk\" or \"environment\""},
        {R"({"lights": [{"type": "disk", "radius": 0}]})", "lights[0], key 'radius': expects a positive number"},
        {R"({"lights": [{"type": "quad", "size": [1, -1]}]})", "lights[0], key 'size': expects positive extents"},
        {R"({"lights": [{"type": "environment", "color": [1, 1, 1]}, {"type": "environment"}]})",
         "lights[1]: a scene has one environment light at most"},
        {R"({"lights": [{"type": "environment", "file": "sky.exr"}]})",
         "lights[0], key 'file': reading images needs the image layer"},
        {R"({"camera": {"projection": "fisheye"}})", "camera, key 'projection': expects \"perspective\" or"},
        {R"({"camera": {"aperture": -1}})", "camera, key 'aperture': expects a lens radius"},
        {R"({"options": {"diffuseDepth": 17}})", "options, key 'diffuseDepth'"},
        {R"({"options": {"adaptiveThreshold": -0.01}})",
         "options, key 'adaptiveThreshold': expects a noise threshold from 0 (off) to 1"},
        {R"({"options": {"adaptiveThreshold": "low"}})", "options, key 'adaptiveThreshold': expects a number"},
        {R"({"options": {"minSamples": 0}})", "options, key 'minSamples'"},
        {R"({"options": {"exposure": 40}})", "options, key 'exposure': expects stops from -32 to 32"},
        {R"({"options": {"kernelSet": "avx3"}})",
         "options, key 'kernelSet': unknown kernel set 'avx3': expects \"native\", \"sse4.2\", \"avx\", \"avx2\" or \"avx512\""},
        {R"({"options": {"kernelSet": 2}})", "options, key 'kernelSet': unknown kernel set 2: expects \"native\""},
        {R"({"lights": [{"type": "point", "direction": [0, 1, 0]}]})", "lights[0]: unknown key 'direction'"},
        {R"({"background": [1, 2]})", "key 'background': expects [x, y, z]"},
        {R"({"nodes": [{"name": "n", "type": "qdNoSuchNode"}]})", "node 'n': unknown node type 'qdNoSuchNode'"},
        {R"({"objects": [{"name": "a", "type": "sphere", "shader": "ghost"}]})",
         "object 'a', key 'shader': unknown node 'ghost'"},
        {R"({"objects": [{"name": "a", "type": "sphere", "radius": "big"}]})",
         "object 'a', key 'radius': expects a number"},
        {R"({"objects": [{"name": "a", "type": "sphere", "radius": -1}]})",
         "object 'a', key 'radius': expects a positive number"},
        {R"({"objects": [{"name": "a", "type": "sphere", "colour": 1}]})", "object 'a': unknown key 'colour'"},
        {R"({"objects": [{"name": "a", "type": "cone"}]})", "object 'a', key 'type': expects \"sphere\""},
        {R"({"objects": [{"type": "sphere"}]})", "objects[0]: needs a \"name\" string"},
        {R"({"objects": [{"name": "a", "type": "sphere"}, {"name": "a", "type": "box"}]})",
         "object 'a': the name is used twice"},
        {R"({"objects": [{"name": "a", "type": "mesh", "file": "missing.obj"}]})",
         "object 'a', key 'file': cannot read the mesh file"},
        {R"({"objects": [{"name": "a", "type": "sphere",
             "transform": [[1, 0, 0, 0], [0, 0, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]}]})",
         "object 'a', key 'transform': the matrix is singular"},
        {R"({"objects": [{"name": "a", "type": "sphere",
             "transform": [[1, 0, 0, 1], [0, 1, 0, 0], [0, 0, 1, 0], [0, 0, 0, 1]]}]})",
         "key 'transform': the last column must be (0, 0, 0, 1)"},
        {R"({"objects": [{"name": "a", "type": "box", "transform": {"scale": 0}}]})",
         "object 'a', key 'transform': the matrix is singular"},
        {R"({"objects": [{"name": "a", "type": "box", "transform": {"translate": ["inf", 0, 0]}}]})",
         "key 'transform', key 'translate': expects finite numbers"},
        {R"({"objects": [{"name": "a", "type": "box", "traceSets": "x"}]})",
         "object 'a', key 'traceSets': expects an array of names"},
        {R"({"objects": [{"name": "a", "type": "box", "user": {"w": "heavy"}}]})",
         "object 'a', key 'user', attribute 'w': expects a number"},
        {"[1, 2]", "scene.json: expects an object"},
        {"{\"background\": [1e999, 0, 0]}", "scene.json: number overflow parsing '1e999'"},
        {"{\"objects\": [}", "scene.json: parse error at line 1, column 14"},
    };
    for (const Case& c : cases) {
        const std::string e = loadSceneError(c.scene);
        // A scene that loads by mistake gives an empty string, which contains none of the
        // messages, so wrongly accepted input fails here too.
        EXPECT_NE(e.find(c.message), std::string::npos) << c.scene << "\n  gave: " << e;
        // Messages must stay on one line, including those that pass on the JSON parser's own text.
        EXPECT_EQ(e.find('\n'), std::string::npos) << e;
    }
}

TEST(SceneLoad, BadMeshFiles) {
    // The file "x" is written only to learn which folder the temporary files go to.
    const std::string dir = std::filesystem::path(qdtest::writeTempFile("x", "")).parent_path().string();
    qdtest::writeTempFile("empty.obj", "# nothing\n");
    // The face refers to vertices 2 and 3 while only one vertex is defined.
    qdtest::writeTempFile("range.obj", "v 0 0 0\nf 1 2 3\n");
    // Three vertices and one triangle, against four vertices and two triangles in the next file:
    // each is a valid mesh, but their vertex counts differ.
    qdtest::writeTempFile("two.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nf 1 2 3\n");
    qdtest::writeTempFile("four.obj", "v 0 0 0\nv 1 0 0\nv 0 1 0\nv 1 1 0\nf 1 2 3\nf 2 4 3\n");
    const std::string scene = dir + "/s.json";
    // Wraps one object in a scene, overwrites s.json with it and loads that path, so each call
    // replaces the scene of the call before. Returns the error text, or an empty string on
    // success.
    auto error = [&](const std::string& object) {
        qdtest::writeTempFile("s.json", R"({"objects": [)" + object + "]}");
        try {
            qdhost::loadSceneFile(scene, qdtest::registry());
        } catch (const qdhost::InputError& e) {
            return std::string(e.what());
        }
        return std::string();
    };
    EXPECT_NE(error(R"({"name": "m", "type": "mesh", "file": "empty.obj"})").find("no triangles"), std::string::npos);
    EXPECT_NE(error(R"({"name": "m", "type": "mesh", "file": "range.obj"})").find("object 'm'"), std::string::npos);
    // A rest mesh must have as many vertices as the mesh it belongs to; here 4 stand against 3.
    EXPECT_NE(error(R"({"name": "m", "type": "mesh", "file": "two.obj", "rest": "four.obj"})")
                  .find("key 'rest': has 4 vertices, the mesh 3"),
              std::string::npos);
    // With equal counts the same rest file loads, which shows that the error above comes from the
    // mismatch and not from four.obj.
    EXPECT_EQ(error(R"({"name": "m", "type": "mesh", "file": "four.obj", "rest": "four.obj"})"), "");
}

// The tool: status 2, one line naming the fault, and no image.
TEST(QdRender, BadInputExitsWithStatusTwoAndWritesNothing) {
    const std::string out = qdtest::writeTempFile("never.png", "");
    // writeTempFile has just created the file; it must be gone before the loop, or the check that
    // no image exists would fail at once.
    std::filesystem::remove(out);
    struct Case {
        std::string scene;
        std::vector<std::string> extra;
        const char* message;
    };
    const std::string dir = std::filesystem::path(out).parent_path().string();
    // The region arguments are x0 y0 x1 y1 with the end excluded, so on an 8 x 8 frame "0 0 9 8"
    // reaches one column too far, "6 0 2 8" ends before it starts and "0 4 8 4" has no rows. 256
    // threads is one past the limit.
    const Case cases[] = {
        {R"({"options": {"resolution": [0, 0]}})", {}, "width and height must be from 1"},
        {R"({"options": {"output": "/no/such/folder/x.png"}})", {}, "/no/such/folder/x.png: cannot write"},
        {R"({"options": {"resolution": [8, 8]}})", {"--view", "Filmic"}, "view 'Filmic': display 'sRGB'"},
        {R"({"objects": [{"name": "a", "type": "sphere", "shader": "nope"}]})", {}, "unknown node 'nope'"},
        {R"({"options": {"resolution": [8, 8]}})", {"--region", "0", "0", "9", "8"}, "--region 0 0 9 8: must lie inside"},
        {R"({"options": {"resolution": [8, 8]}})", {"--threads", "256"}, "--threads: expects a whole number from 0 to 255"},
        {R"({"options": {"resolution": [8, 8]}})", {"--colour"}, "unknown option '--colour'"},
        // An empty output name is no default, and an empty region no whole frame.
        {R"({"options": {"resolution": [8, 8]}})", {"--output", ""}, "--output: expects a file name, got ''"},
        {R"({"options": {"resolution": [8, 8]}})", {"--region", "0", "0", "0", "0"}, "--region 0 0 0 0: the region is empty"},
        {R"({"options": {"resolution": [8, 8]}})", {"--region", "6", "0", "2", "8"}, "--region 6 0 2 8: the region is empty"},
        {R"({"options": {"resolution": [8, 8]}})", {"--region", "0", "4", "8", "4"}, "--region 0 4 8 4: the region is empty"},
    };
    for (const Case& c : cases) {
        const std::string scene = qdtest::writeTempFile("bad.json", c.scene);
        std::vector<std::string> args = {"--quiet", "--output", out};
        // This case tests the output path set in the scene, so the command line must not supply
        // another one.
        if (c.scene.find("/no/such") != std::string::npos) args = {"--quiet"};
        // The extra options follow the common ones, so in the empty-name case --output is given
        // twice and the second, empty one still has to be refused.
        args.insert(args.end(), c.extra.begin(), c.extra.end());
        args.push_back(scene);
        const qdtest::ToolRun run = qdtest::runTool("qdrender", args);
        EXPECT_EQ(run.status, 2) << c.scene;
        EXPECT_NE(run.err.find(c.message), std::string::npos) << run.err;
        // Exactly one newline means one complete line on the error stream, with no progress or
        // second message around it.
        EXPECT_EQ(std::count(run.err.begin(), run.err.end(), '\n'), 1) << run.err;
        // The path is cleared once, before the loop, so an image written by one case would make
        // the later cases fail as well.
        EXPECT_FALSE(std::filesystem::exists(out));
    }
    const qdtest::ToolRun missing = qdtest::runTool("qdrender", {"--quiet", dir + "/absent.json"});
    EXPECT_EQ(missing.status, 2);
    EXPECT_NE(missing.err.find("absent.json: cannot read the file"), std::string::npos);
}

// The network file is valid and only the scene is wrong, with its unknown object type "blob", so
// status 2 has to come from loading the scene.
TEST(QdShade, SceneErrorsStopBeforeShading) {
    const std::string net = qdtest::writeTempFile("n.json", R"({"nodes": [{"name": "l", "type": "qdsLitSurface"}]})");
    const std::string scene = qdtest::writeTempFile("s.json", R"({"objects": [{"name": "b", "type": "blob"}]})");
    const qdtest::ToolRun run = qdtest::runTool("qdshade", {"--scene", scene, net}, "{}\n");
    EXPECT_EQ(run.status, 2);
    EXPECT_NE(run.err.find("object 'b', key 'type'"), std::string::npos) << run.err;
    // Empty output shows that no result was printed before the scene was rejected.
    EXPECT_EQ(run.out, "");
}

}  // namespace
