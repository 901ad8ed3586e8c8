/*
 * Finds the stage runner for a route, either for a pipeline passed in or for the default one. Both
 * lookups scan one table, and a route without a row, such as Route::None, gives null.
 */
#include "api/route_runners.h"

#include "api/stage_runners.h"

namespace pelro {

namespace {

struct RouteRunners {
    Route route;
    PipelineRunner on_pipeline;
    StageRunner on_default;
};

// Each runner name is overloaded; the type of the field it initialises picks the overload.
constexpr RouteRunners kRunners[] = {
    {Route::Decode, run_decode, run_decode},
    {Route::Ruvfull, run_ruvfull, run_ruvfull},
    {Route::DqFull, run_dq_full, run_dq_full},
    {Route::DqPostDecode, run_dq_post_decode, run_dq_post_decode},
    {Route::DqPostRuv, run_dq_post_ruv, run_dq_post_ruv},
};

}  // namespace

PipelineRunner pipeline_runner_for(Route route) {
    for (const RouteRunners& runners : kRunners)
        if (runners.route == route)
            return runners.on_pipeline;
    return nullptr;
}

StageRunner runner_for(Route route) {
    for (const RouteRunners& runners : kRunners)
        if (runners.route == route)
            return runners.on_default;
    return nullptr;
}

}  // namespace pelro
