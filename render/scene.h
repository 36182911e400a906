// A renderable scene: options, camera, lights, the shader network and the
// objects, with their Embree acceleration structure.
#pragma once

#include <map>
#include <memory>
#include <string>
#include <vector>

#include "toolkit/json_input.h"
#include "host/network.h"
#include "host/sample.h"
#include "pixels/image.h"
#include "camera.h"
#include "kernel_set.h"
#include "lights.h"
#include "mesh.h"

namespace qdhost {

class Accel;
class TextureService;

class FilterSampler;

enum class PixelFilter { Box, Triangle, Gaussian, BlackmanHarris };

struct RenderOptions {
    int width = 320;
    int height = 240;
    int samples = 2;   // camera samples: samples x samples per pixel, the most with adaptive sampling
    // Adaptive sampling: a pixel stops once its noise estimate (FilmPixel::
    // noise) is below the threshold, after minSamples samples at least. 0:
    // every pixel takes samples x samples.
    float adaptiveThreshold = 0.0f;
    int minSamples = 16;
    int threads = 0;   // 0: all cores
    std::string output = "render.png";
    std::vector<std::string> channels;  // output channels (AOVs) and utility channels to write
    PixelFilter filter = PixelFilter::Gaussian;
    float filterWidth = 2.0f;           // pixels
    bool transparent = false;           // misses: RGB 0, alpha 0 (else the background, alpha 1)
    std::vector<std::string> cryptomatte;  // "object", "shader"
    int cryptomatteDepth = 6;           // (id, coverage) pairs per pixel and layer
    ImageEncoding encoding;             // colour configuration, display, view, bit depth
    int diffuseDepth = 1;               // diffuse bounces of traced indirect light; 0: direct light only
    uint64_t maxEvaluations = kDefaultEvaluationLimit;  // node evaluations a sample of any node may take
    // The physically based surface's glossy and mirror reflections, and its
    // transmissions (refraction, cut-outs crossed), per path.
    int specularDepth = 4;
    int transmissionDepth = 8;
    KernelSet kernelSet = KernelSet::Native;  // the ray tracer's kernels; QD_KERNEL_SET overrides
    // Benchmark and diagnostic switch, never read from scene files: false
    // skips the light samples of area lights and the environment, whose
    // light then comes from the surfaces' cosine and highlight rays alone,
    // at full weight (unbiased, noisier: what light sampling saves).
    bool sampleAreaLights = true;
};

// A mesh triangle in world space, as the shading of its hits uses it: the
// edges from its first corner, the geometric normal and the area.
struct TriangleFrame {
    Vec3 e1, e2;
    Vec3 Ng;
    float area;
};

struct SceneObject {
    enum class Kind { Sphere, Plane, Box, Mesh } kind = Kind::Sphere;
    std::string name;
    Matrix toWorld{};   // row vectors: p_world = p_object * toWorld
    Matrix toObject{};  // its inverse
    float radius = 1.0f;  // sphere
    bool flipNormals = false;
    const Node* shader = nullptr;  // null: a plain facing-ratio grey
    std::vector<int> traceSets;    // indices into Scene::traceSetNames, sorted
    UserData user;                 // constant attributes
    bool hasRest = false;          // meshes: "Pref" from the rest positions
    Mesh mesh;                     // plane, box and mesh
    std::vector<TriangleFrame> frames;  // per triangle, built by Scene::commit
};

// Triangle `t` of a mesh object in world space.
TriangleFrame triangleFrame(const SceneObject& o, size_t t);

class Scene : public Tracer {
public:
    explicit Scene(const Registry& registry);
    ~Scene() override;
    Scene(const Scene&) = delete;
    Scene& operator=(const Scene&) = delete;

    RenderOptions options;
    Camera camera;
    std::vector<Light> lights;
    RGB background{0.0f, 0.0f, 0.0f};
    int environment = -1;             // index of the environment light in `lights`, or -1
    TextureService* textures = nullptr;  // image files for environments and qdsImage; null: none
    std::vector<SceneObject> objects;
    std::vector<std::string> traceSetNames;
    Network network;
    // The materials of the network document (MaterialX's surfacematerial):
    // name -> the surface shader node that objects naming it use.
    std::map<std::string, std::string> materials;

    // Index of a trace-set name, or -1.
    int traceSetIndex(const char* name) const override;
    // A probe ray's nearest hit (the tracer of every sample rendered).
    bool probe(const TraceRay& ray, const TraceSetState& traceSet, ShaderGlobals& hit,
               const UserData*& user) const override;
    // Whether a ray under `state` sees object `object`.
    bool visible(const TraceSetState& state, int object) const;

    // Whether a ray under `state` may miss objects it would otherwise hit:
    // false when no restriction is set, or when every object passes it.
    bool restricts(const TraceSetState& state) const;

    // Builds the acceleration structure and the meshes' triangle frames;
    // called once all objects are in.
    void commit();
    const Accel& accel() const { return *accel_; }

    // The sampler of options.filter and options.filterWidth: the one commit()
    // built while the options are those it saw (its table is about 1 ms of
    // serial work, paid once for every render of the scene), else a new one.
    std::shared_ptr<const FilterSampler> filterSampler() const;

private:
    std::unique_ptr<Accel> accel_;
    std::vector<size_t> traceSetMembers_;  // per trace set: the objects in it
    std::shared_ptr<const FilterSampler> filterSampler_;
    PixelFilter samplerFilter_ = PixelFilter::Box;
    float samplerWidth_ = 0.0f;
};

// Loads a scene document; `file` names it in messages and relative paths are
// resolved from its folder. Throws InputError with one line naming the key,
// object or node at fault. The network is started and the geometry committed.
// Image files (environment lights, qdsImage textures) are read through
// `textures`; without one a scene that names an image is an error. The
// network is refused when a sample could take more node evaluations than
// `evaluationLimit` (0: the scene's options.maxEvaluations).
std::unique_ptr<Scene> loadScene(const Json& doc, const Registry& registry, const std::string& file,
                                 TextureService* textures = nullptr, uint64_t evaluationLimit = 0);
std::unique_ptr<Scene> loadSceneFile(const std::string& path, const Registry& registry,
                                     TextureService* textures = nullptr, uint64_t evaluationLimit = 0);

// A transform: four rows of four numbers, or {"translate", "rotate",
// "scale"} (scale, then rotate about x, y, z in degrees, then translate).
Matrix loadTransform(const Json& j, const std::string& where);

}  // namespace qdhost
