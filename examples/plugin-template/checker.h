// The checkerboard's arithmetic, knowing nothing of qd.
#pragma once

// Whether (u, v) lies in a second-colour square of a checkerboard with
// `scale` squares per unit: squares alternate along u and along v, and the
// square holding (0, 0) is a first-colour one. NaN and infinite coordinates
// or scales fall in a first-colour square.
bool inSecondSquare(float u, float v, float scale);
