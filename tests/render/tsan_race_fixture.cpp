// A race on purpose, for the ThreadSanitizer build: four threads trace rays
// into an Embree scene whose callback counts hits without synchronisation.
// With the project's suppression file in force ThreadSanitizer must report
// the race in the callback (tsan_race_check.sh); the rules for Embree and TBB
// may hide their own internals, never our callbacks.
//   tsan_race_fixture intersect   a user-geometry intersect callback writes a global
//   tsan_race_fixture filter      a triangle's filter callback writes a buffer
//                                 that Embree allocated
#include <embree3/rtcore.h>

#include <cstdio>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

namespace {

int intersectHits = 0;  // written by every tracing thread, unsynchronised

void countingIntersect(const RTCIntersectFunctionNArguments* args) {
    if (args->valid[0] != -1) return;
    auto* rh = reinterpret_cast<RTCRayHit*>(args->rayhit);
    ++intersectHits;
    rh->ray.tfar = 1.0f;
    rh->hit.geomID = args->geomID;
    rh->hit.primID = args->primID;
}

void unitBounds(const RTCBoundsFunctionArguments* args) {
    *args->bounds_o = RTCBounds{-1, -1, -1, 0, 1, 1, 1, 0};
}

void countingFilter(const RTCFilterFunctionNArguments* args) {
    auto* counts = static_cast<int*>(args->geometryUserPtr);  // Embree's buffer
    for (unsigned i = 0; i < args->N; ++i)
        if (args->valid[i] == -1) ++counts[0];
}

}  // namespace

int main(int argc, char** argv) {
    const std::string mode = argc > 1 ? argv[1] : "";
    if (mode != "intersect" && mode != "filter") {
        std::fprintf(stderr, "usage: tsan_race_fixture intersect|filter\n");
        return 2;
    }
    RTCDevice device = rtcNewDevice(nullptr);
    RTCScene scene = rtcNewScene(device);
    RTCBuffer counts = nullptr;
    if (mode == "intersect") {
        RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_USER);
        rtcSetGeometryUserPrimitiveCount(g, 1);
        rtcSetGeometryBoundsFunction(g, unitBounds, nullptr);
        rtcSetGeometryIntersectFunction(g, countingIntersect);
        rtcCommitGeometry(g);
        rtcAttachGeometry(scene, g);
        rtcReleaseGeometry(g);
    } else {
        RTCGeometry g = rtcNewGeometry(device, RTC_GEOMETRY_TYPE_TRIANGLE);
        auto* v = static_cast<float*>(
            rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_VERTEX, 0, RTC_FORMAT_FLOAT3, 3 * sizeof(float), 3));
        const float corners[9] = {-1, -1, 0, 1, -1, 0, 0, 1, 0};
        std::memcpy(v, corners, sizeof corners);
        auto* idx = static_cast<unsigned*>(
            rtcSetNewGeometryBuffer(g, RTC_BUFFER_TYPE_INDEX, 0, RTC_FORMAT_UINT3, 3 * sizeof(unsigned), 1));
        idx[0] = 0;
        idx[1] = 1;
        idx[2] = 2;
        counts = rtcNewBuffer(device, 64);
        std::memset(rtcGetBufferData(counts), 0, 64);
        rtcSetGeometryUserData(g, rtcGetBufferData(counts));
        rtcSetGeometryIntersectFilterFunction(g, countingFilter);
        rtcCommitGeometry(g);
        rtcAttachGeometry(scene, g);
        rtcReleaseGeometry(g);
    }
    rtcCommitScene(scene);

    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([scene] {
            for (int k = 0; k < 200; ++k) {
                RTCIntersectContext ctx;
                rtcInitIntersectContext(&ctx);
                RTCRayHit rh{};
                rh.ray.org_z = 5.0f;
                rh.ray.dir_z = -1.0f;
                rh.ray.tfar = 100.0f;
                rh.ray.mask = 0xFFFFFFFFu;
                rh.hit.geomID = RTC_INVALID_GEOMETRY_ID;
                rtcIntersect1(scene, &ctx, &rh);
            }
        });
    }
    for (auto& t : threads) t.join();
    const int hits = mode == "intersect" ? intersectHits : static_cast<int*>(rtcGetBufferData(counts))[0];
    if (counts) rtcReleaseBuffer(counts);
    rtcReleaseScene(scene);
    rtcReleaseDevice(device);
    std::printf("%d hits\n", hits);
    return 0;
}
