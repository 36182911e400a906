// The process-wide limit on worker threads that --threads sets: every pool of
// the process (the render's, the ray tracer's, the image library's,
// qdshade's) stays within it.
#pragma once

namespace qdhost {

// n worker threads at most; 0 lifts the limit. Set it before the pools start
// (before a scene is loaded).
void setThreadLimit(int n);
int threadLimit();

}  // namespace qdhost
