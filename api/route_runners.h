// The stage runner that carries a frame along each route of api/routes.h.
#pragma once

#include <cstdint>

#include "api/routes.h"

namespace pelro {

using StageRunner = bool (*)(const uint16_t* input, int width, int height, uint16_t* output);

// Null for Route::None.
StageRunner runner_for(Route route);

}  // namespace pelro
