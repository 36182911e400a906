#include "accel.h"

#include <embree3/rtcore.h>

#include <cmath>
#include <limits>
#include <mutex>
#include <string>

#include "host/input_error.h"
#include "host/matrix.h"
#include "toolkit/thread_limit.h"
#include "host/vecmath.h"

#if defined(__SANITIZE_THREAD__)
#define QD_TSAN 1
#elif defined(__has_feature)
#if __has_feature(thread_sanitizer)
#define QD_TSAN 1
#endif
#endif
#ifdef QD_TSAN
#include <sanitizer/tsan_interface.h>
extern "C" void __tsan_ignore_thread_begin();
extern "C" void __tsan_ignore_thread_end();
#endif

namespace qdhost {

namespace {

// rtcCommitScene runs the bounds callback on TBB's worker threads, and TBB
// hands work to them and back through synchronisation ThreadSanitizer cannot
// see (the library is not instrumented). These two calls state that hand-off
// to it: the callback's reads of the scene come after what the committing
// thread wrote, and the committing thread's later writes after those reads.
// Any other access of the callback stays checked.
[[maybe_unused]] int buildHandOff;
inline void handOff() {
#ifdef QD_TSAN
    __tsan_release(&buildHandOff);
#endif
}
inline void takeOver() {
#ifdef QD_TSAN
    __tsan_acquire(&buildHandOff);
#endif
}

// A new device writes its settings (strings among them, through inline
// library code that the linker may resolve to an instrumented copy) on the
// calling thread, and TBB's workers read them during builds after that
// unseen hand-off. The device's settings are Embree's own memory and no
// callback runs while it is created: its creation is left out of the check.
RTCDevice newDevice(const char* config) {
#ifdef QD_TSAN
    __tsan_ignore_thread_begin();
#endif
    RTCDevice device = rtcNewDevice(config);
#ifdef QD_TSAN
    __tsan_ignore_thread_end();
#endif
    return device;
}

// The intersect context with what the trace-set filter needs.
struct TraceContext {
    RTCIntersectContext rtc;
    const Scene* scene;
    const TraceSetState* traceSet;
};

void traceSetFilter(const RTCFilterFunctionNArguments* args) {
    const auto* ctx = reinterpret_cast<const TraceContext*>(args->context);
    for (unsigned i = 0; i < args->N; ++i) {
        if (args->valid[i] != -1) continue;
        const unsigned geom = RTCHitN_geomID(args->hit, args->N, i);
        if (!ctx->scene->visible(*ctx->traceSet, static_cast<int>(geom))) args->valid[i] = 0;
    }
}

struct SphereData {
    const Scene* scene;
    int object;
};

const SceneObject& sphereOf(const void* user) {
    const auto* d = static_cast<const SphereData*>(user);
    return d->scene->objects[d->object];
}

void sphereBounds(const RTCBoundsFunctionArguments* args) {
    takeOver();
    const SceneObject& o = sphereOf(args->geometryUserPtr);
    float lo[3] = {INFINITY, INFINITY, INFINITY}, hi[3] = {-INFINITY, -INFINITY, -INFINITY};
    for (int c = 0; c < 8; ++c) {
        const float r = o.radius;
        const Vec3 p = transformPoint({c & 1 ? r : -r, c & 2 ? r : -r, c & 4 ? r : -r}, o.toWorld);
        const float q[3] = {p.x, p.y, p.z};
        for (int k = 0; k < 3; ++k) {
            lo[k] = std::fmin(lo[k], q[k]);
            hi[k] = std::fmax(hi[k], q[k]);
        }
    }
    // A little slack for the rounding of the transform.
    const float pad = 1e-4f * (1.0f + std::fmax(std::fabs(hi[0] - lo[0]), std::fabs(hi[1] - lo[1])));
    *args->bounds_o = RTCBounds{lo[0] - pad, lo[1] - pad, lo[2] - pad, 0.0f,
                                hi[0] + pad, hi[1] + pad, hi[2] + pad, 0.0f};
    handOff();
}

// The nearest root t of |o + t d| = r with tnear < t < tfar, in object space
// (t is the same as in world space because d is the transformed direction).
bool sphereRoot(const SceneObject& s, Vec3 org, Vec3 dir, float tnear, float tfar, float& t) {
    const Vec3 o = transformPoint(org, s.toObject);
    const Vec3 d = transformVector(dir, s.toObject);
    const double a = double(d.x) * d.x + double(d.y) * d.y + double(d.z) * d.z;
    const double b = double(o.x) * d.x + double(o.y) * d.y + double(o.z) * d.z;
    const double c = double(o.x) * o.x + double(o.y) * o.y + double(o.z) * o.z - double(s.radius) * s.radius;
    const double disc = b * b - a * c;
    if (!(disc >= 0.0) || !(a > 0.0)) return false;
    const double sq = std::sqrt(disc);
    // Numerically stable pair of roots.
    const double q = b > 0.0 ? -(b + sq) : -(b - sq);
    double t0 = q / a, t1 = q != 0.0 ? c / q : t0;
    if (t0 > t1) std::swap(t0, t1);
    for (double r : {t0, t1}) {
        if (r > tnear && r < tfar) {
            t = static_cast<float>(r);
            return true;
        }
    }
    return false;
}

void sphereIntersect(const RTCIntersectFunctionNArguments* args) {
    if (args->valid[0] != -1) return;
    const auto* d = static_cast<const SphereData*>(args->geometryUserPtr);
    const auto* ctx = reinterpret_cast<const TraceContext*>(args->context);
    if (ctx->traceSet && !d->scene->visible(*ctx->traceSet, d->object)) return;
    RTCRayHit* rh = reinterpret_cast<RTCRayHit*>(args->rayhit);  // N == 1: rtcIntersect1 only
    float t = 0.0f;
    if (!sphereRoot(sphereOf(d), {rh->ray.org_x, rh->ray.org_y, rh->ray.org_z},
                    {rh->ray.dir_x, rh->ray.dir_y, rh->ray.dir_z}, rh->ray.tnear, rh->ray.tfar, t))
        return;
    rh->ray.tfar = t;
    rh->hit.u = rh->hit.v = 0.0f;
    rh->hit.Ng_x = rh->hit.Ng_y = rh->hit.Ng_z = 0.0f;  // the shading fills the normals
    rh->hit.primID = args->primID;
    rh->hit.geomID = args->geomID;
    rh->hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
}

void sphereOccluded(const RTCOccludedFunctionNArguments* args) {
    if (args->valid[0] != -1) return;
    const auto* d = static_cast<const SphereData*>(args->geometryUserPtr);
    RTCRay* ray = reinterpret_cast<RTCRay*>(args->ray);
    float t = 0.0f;
    if (sphereRoot(sphereOf(d), {ray->org_x, ray->org_y, ray->org_z},
                   {ray->dir_x, ray->dir_y, ray->dir_z}, ray->tnear, ray->tfar, t))
        ray->tfar = -INFINITY;
}

RTCRay makeRay(Vec3 org, Vec3 dir, float tnear, float tfar) {
    RTCRay r{};
    r.org_x = org.x;
    r.org_y = org.y;
    r.org_z = org.z;
    r.dir_x = dir.x;
    r.dir_y = dir.y;
    r.dir_z = dir.z;
    r.tnear = tnear;
    r.tfar = tfar;
    r.mask = 0xFFFFFFFFu;
    r.flags = 0;
    return r;
}

}  // namespace

namespace {

// The process's Embree devices, one per kernel set asked for. The builder is
// deterministic (the same scene, the same BVH) for any number of build
// threads; their pool keeps to the process's thread limit, else to the first
// scene's thread count. A device is never released: releasing it lifts its
// thread limit, and the task scheduler would then start a worker for every
// core on its way out.
RTCDevice sharedDevice(int sceneThreads, KernelSet set) {
    static std::mutex mutex;
    static RTCDevice devices[5] = {};
    static int threads = -1;
    std::lock_guard<std::mutex> lock(mutex);
    if (threads < 0) threads = threadLimit() > 0 ? threadLimit() : sceneThreads;
    RTCDevice& device = devices[static_cast<int>(set)];
    if (!device) {
        std::string config = threads > 0 ? "threads=" + std::to_string(threads) : "";
        if (set != KernelSet::Native) config += std::string(config.empty() ? "" : ",") + "isa=" + kernelSetName(set);
        device = newDevice(config.empty() ? nullptr : config.c_str());
        if (!device) throw InputError("ray tracing: cannot create the Embree device");
    }
    return device;
}

}  // namespace

struct Accel::Impl {
    RTCDevice device = nullptr;
    RTCScene scene = nullptr;
    const Scene* owner = nullptr;
    std::vector<SphereData> spheres;
};

Accel::Accel(const Scene& scene) : impl_(new Impl) {
    impl_->owner = &scene;
    impl_->device = sharedDevice(scene.options.threads, scene.options.kernelSet);
    impl_->scene = rtcNewScene(impl_->device);
    rtcSetSceneFlags(impl_->scene, RTC_SCENE_FLAG_CONTEXT_FILTER_FUNCTION);
    rtcSetSceneBuildQuality(impl_->scene, RTC_BUILD_QUALITY_HIGH);
    impl_->spheres.reserve(scene.objects.size());
    for (size_t k = 0; k < scene.objects.size(); ++k) {
        const SceneObject& o = scene.objects[k];
        RTCGeometry g = nullptr;
        if (o.kind == SceneObject::Kind::Sphere) {
            g = rtcNewGeometry(impl_->device, RTC_GEOMETRY_TYPE_USER);
            impl_->spheres.push_back(SphereData{&scene, static_cast<int>(k)});
            rtcSetGeometryUserPrimitiveCount(g, 1);
            rtcSetGeometryUserData(g, &impl_->spheres.back());
            rtcSetGeometryBoundsFunction(g, sphereBounds, nullptr);
            rtcSetGeometryIntersectFunction(g, sphereIntersect);
            rtcSetGeometryOccludedFunction(g, sphereOccluded);
        } else {
            const Mesh& m = o.mesh;
            g = rtcNewGeometry(impl_->device, RTC_GEOMETRY_TYPE_TRIANGLE);
            auto* v = static_cast<float*>(rtcSetNewGeometryBuffer(
                g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), m.positions.size()));
            for (size_t i = 0; i < m.positions.size(); ++i) {
                const Vec3 p = transformPoint(m.positions[i], o.toWorld);
                v[3 * i] = p.x;
                v[3 * i + 1] = p.y;
                v[3 * i + 2] = p.z;
            }
            auto* idx = static_cast<unsigned*>(rtcSetNewGeometryBuffer(
                g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), m.indices.size() / 3));
            for (size_t i = 0; i < m.indices.size(); ++i) idx[i] = m.indices[i];
        }
        rtcCommitGeometry(g);
        rtcAttachGeometryByID(impl_->scene, g, static_cast<unsigned>(k));
        rtcReleaseGeometry(g);
    }
    handOff();
    rtcCommitScene(impl_->scene);
    takeOver();
}

Accel::~Accel() {
    rtcReleaseScene(impl_->scene);
    delete impl_;
}

bool Accel::intersect(Vec3 org, Vec3 dir, float tnear, float tfar, const TraceSetState* traceSet,
                      Hit& hit) const {
    TraceContext ctx;
    rtcInitIntersectContext(&ctx.rtc);
    ctx.scene = impl_->owner;
    ctx.traceSet = traceSet && traceSet->active ? traceSet : nullptr;
    if (ctx.traceSet) ctx.rtc.filter = traceSetFilter;
    RTCRayHit rh;
    rh.ray = makeRay(org, dir, tnear, tfar);
    rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
    rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
    rtcIntersect1(impl_->scene, &ctx.rtc, &rh);
    if (rh.hit.geomID == RTC_INVALID_GEOMETRY_ID) return false;
    hit.object = static_cast<int>(rh.hit.geomID);
    hit.prim = rh.hit.primID;
    hit.t = rh.ray.tfar;
    hit.u = rh.hit.u;
    hit.v = rh.hit.v;
    return true;
}

bool Accel::occluded(Vec3 org, Vec3 dir, float tnear, float tfar) const {
    TraceContext ctx;
    rtcInitIntersectContext(&ctx.rtc);
    ctx.scene = impl_->owner;
    ctx.traceSet = nullptr;
    RTCRay r = makeRay(org, dir, tnear, tfar);
    rtcOccluded1(impl_->scene, &ctx.rtc, &r);
    return r.tfar < 0.0f;
}

uint64_t Accel::rawIntersect(const Vec3* origins, const Vec3* dirs, size_t count, float tfar) const {
    TraceContext ctx;
    rtcInitIntersectContext(&ctx.rtc);
    ctx.scene = impl_->owner;
    ctx.traceSet = nullptr;
    uint64_t hits = 0;
    for (size_t i = 0; i < count; ++i) {
        RTCRayHit rh;
        rh.ray = makeRay(origins[i], dirs[i], 0.0f, tfar);
        rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
        rh.hit.instID[0] = RTC_INVALID_GEOMETRY_ID;
        rtcIntersect1(impl_->scene, &ctx.rtc, &rh);
        hits += rh.hit.geomID != RTC_INVALID_GEOMETRY_ID;
    }
    return hits;
}

}  // namespace qdhost
