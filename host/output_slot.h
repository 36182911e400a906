// A node's result read by its output type: as its components, and as the
// colour a shading root or a bake shows.
#pragma once

#include "nodeapi/api.h"

namespace qdhost {

// The number of floats a result has (1 for float, int and bool, 2 to 4 for
// vectors and colours, 0 for matrices), written to `values`.
int outputFloats(uint8_t outputType, const ShaderOutput& out, float values[4]);

// A result as a colour: a scalar fills all three channels, a vector2 gives
// (x, y, 0), a fourth component is left out; a matrix is black.
RGB outputColor(uint8_t outputType, const ShaderOutput& out);

// Whether a result of this type can shade a surface or fill a channel
// (everything but matrices).
bool colorOutput(uint8_t outputType);

}  // namespace qdhost
