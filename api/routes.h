// The routing of a transform: which route (chain of device stages, one stage runner each) makes
// which target type from which source type, over the public names of the codes.
//
// Header-only and free of the library's internals, so that a host-side tool that links only the
// shared library can name, list and explain the routes the library takes.
#pragma once

#include "include/PELROFormatTransformer.h"

namespace pelro {

// One stage runner each; `None` means the pair initialises but produces nothing
// (etUnsupportedTarget).
enum class Route {
    None,
    Decode,        // raw frame -> decoded column words
    Ruvfull,       // raw frame -> decode -> range or Z
    DqFull,        // raw frame -> decode -> range or Z -> DQ filter
    DqPostDecode,  // camera-decoded frame -> split on the host -> range or Z -> DQ filter
    DqPostRuv,     // range or Z frame -> DQ filter
};

struct RouteEntry {
    int source_type;
    int target_type;
    Route route;
};

// Every (source type, target type) pair that produces a frame; any other pair of a known source
// type gives etUnsupportedTarget. The camera delivers raw frames under two codes and range/Z
// frames under two codes, handled alike. Range and Z targets share a route: which of the two
// comes out is settled by the coefficient file read at initialisation, not by the runner.
inline constexpr RouteEntry kRouteTable[] = {
    {PELRO_SOURCE_RAW, PELRO_TARGET_COLUMN, Route::Decode},
    {PELRO_SOURCE_RAW_ALT, PELRO_TARGET_COLUMN, Route::Decode},
    {PELRO_SOURCE_RAW, PELRO_TARGET_RANGE, Route::Ruvfull},
    {PELRO_SOURCE_RAW, PELRO_TARGET_Z, Route::Ruvfull},
    {PELRO_SOURCE_RAW_ALT, PELRO_TARGET_RANGE, Route::Ruvfull},
    {PELRO_SOURCE_RAW_ALT, PELRO_TARGET_Z, Route::Ruvfull},
    {PELRO_SOURCE_RAW, PELRO_TARGET_RANGE_DQ, Route::DqFull},
    {PELRO_SOURCE_RAW, PELRO_TARGET_Z_DQ, Route::DqFull},
    {PELRO_SOURCE_RAW_ALT, PELRO_TARGET_RANGE_DQ, Route::DqFull},
    {PELRO_SOURCE_RAW_ALT, PELRO_TARGET_Z_DQ, Route::DqFull},
    {PELRO_SOURCE_DECODED, PELRO_TARGET_RANGE_DQ, Route::DqPostDecode},
    {PELRO_SOURCE_DECODED, PELRO_TARGET_Z_DQ, Route::DqPostDecode},
    {PELRO_SOURCE_RANGE, PELRO_TARGET_RANGE_DQ, Route::DqPostRuv},
    {PELRO_SOURCE_RANGE, PELRO_TARGET_Z_DQ, Route::DqPostRuv},
    {PELRO_SOURCE_RANGE_ALT, PELRO_TARGET_RANGE_DQ, Route::DqPostRuv},
    {PELRO_SOURCE_RANGE_ALT, PELRO_TARGET_Z_DQ, Route::DqPostRuv},
};

// The routes that produce a frame, in the order of their stages' depth.
inline constexpr Route kProducingRoutes[] = {Route::Decode, Route::Ruvfull, Route::DqFull,
                                             Route::DqPostDecode, Route::DqPostRuv};

// A source type is known when some target type is made from it; every other one is refused
// (etFailure) before any routing.
constexpr bool is_known_source(int source_type) {
    for (const RouteEntry& entry : kRouteTable)
        if (entry.source_type == source_type)
            return true;
    return false;
}

constexpr Route route_for(int source_type, int target_type) {
    for (const RouteEntry& entry : kRouteTable)
        if (entry.source_type == source_type && entry.target_type == target_type)
            return entry.route;
    return Route::None;
}

constexpr bool runs_dq_filter(Route route) {
    return route == Route::DqFull || route == Route::DqPostDecode || route == Route::DqPostRuv;
}

// Whether the frames of `target_type` pass the DQ filter, which "DQ_params.txt" configures.
constexpr bool is_filtered_target(int target_type) {
    for (const RouteEntry& entry : kRouteTable)
        if (entry.target_type == target_type && runs_dq_filter(entry.route))
            return true;
    return false;
}

}  // namespace pelro
