// The routing table's own consistency: what the camera delivers under two codes, and range against
// Z, must route alike, every route must be reachable and no pair may be listed twice. Which cell
// runs which runner is checked end to end by the entry-point tests.
#include <gtest/gtest.h>

#include <set>
#include <utility>
#include <vector>

#include "api/route_runners.h"
#include "api/routes.h"

using pelro::Route;

namespace {

// Codes the library handles alike, each group with its first code as the reference.
const std::vector<std::vector<int>> kAlikeSources = {
    {PELRO_SOURCE_RAW, PELRO_SOURCE_RAW_ALT},
    {PELRO_SOURCE_RANGE, PELRO_SOURCE_RANGE_ALT},
    {PELRO_SOURCE_DECODED},
};
const std::vector<std::vector<int>> kAlikeTargets = {
    {PELRO_TARGET_RANGE, PELRO_TARGET_Z},
    {PELRO_TARGET_RANGE_DQ, PELRO_TARGET_Z_DQ},
    {PELRO_TARGET_COLUMN},
    {PELRO_TARGET_RANGE_NONE, PELRO_TARGET_Z_NONE, PELRO_TARGET_RANGE_NONE2, PELRO_TARGET_Z_NONE2},
};

}  // namespace

TEST(Routes, AlikeCodesRouteAlike) {
    for (const auto& sources : kAlikeSources)
        for (const auto& targets : kAlikeTargets)
            for (int source : sources)
                for (int target : targets)
                    EXPECT_EQ(pelro::route_for(source, target),
                              pelro::route_for(sources[0], targets[0]))
                        << "source " << source << ", target " << target;
}

TEST(Routes, EveryRouteIsReachedAndHasItsRunner) {
    std::set<Route> reached;
    std::set<std::pair<int, int>> pairs;
    for (const pelro::RouteEntry& entry : pelro::kRouteTable) {
        EXPECT_NE(entry.route, Route::None) << "only producing pairs are listed";
        EXPECT_TRUE(pairs.insert({entry.source_type, entry.target_type}).second)
            << "pair listed twice: " << entry.source_type << ", " << entry.target_type;
        reached.insert(entry.route);
    }
    for (Route route : pelro::kProducingRoutes) {
        EXPECT_EQ(reached.count(route), 1u) << static_cast<int>(route);
        EXPECT_NE(pelro::runner_for(route), nullptr) << static_cast<int>(route);
    }
    EXPECT_EQ(reached.size(), std::size(pelro::kProducingRoutes));
    EXPECT_EQ(pelro::runner_for(Route::None), nullptr);
}

TEST(Routes, UnknownCodesHaveNoRoute) {
    for (int source : {-1, 2, 3, 7, 65536})
        EXPECT_FALSE(pelro::is_known_source(source)) << source;
    for (int target : {-1, 9, 65536})
        for (int source : {PELRO_SOURCE_RAW, PELRO_SOURCE_DECODED, PELRO_SOURCE_RANGE})
            EXPECT_EQ(pelro::route_for(source, target), Route::None) << source << ", " << target;
}
