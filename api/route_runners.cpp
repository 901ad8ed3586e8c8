#include "api/route_runners.h"

#include "api/stage_runners.h"

namespace pelro {

StageRunner runner_for(Route route) {
    switch (route) {
        case Route::Decode:
            return run_decode;
        case Route::Ruvfull:
            return run_ruvfull;
        case Route::DqFull:
            return run_dq_full;
        case Route::DqPostDecode:
            return run_dq_post_decode;
        case Route::DqPostRuv:
            return run_dq_post_ruv;
        case Route::None:
            break;
    }
    return nullptr;
}

}  // namespace pelro
