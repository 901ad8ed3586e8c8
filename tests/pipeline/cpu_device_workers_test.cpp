// The CPU device's worker count follows the processors the host process may use (one more than
// those), unless the user has chosen it. The device reads the setting once per process, so each
// test is a process of its own (gtest_discover_tests).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#if defined(__linux__)
#include <sched.h>
#endif

#include "pipeline/pipeline.h"
#include "tests/support/pipeline_scene.h"

using namespace test_support;

namespace {

#if defined(__linux__)
constexpr int kColumnTarget = 4;  // reads no coefficient file
constexpr const char* kWorkersVariable = "POCL_MAX_PTHREAD_COUNT";

// The device the pipeline chose is PoCL's CPU device, whose compute units are its workers.
bool pipeline_runs_on_pocl() {
    char name[256] = {};
    return clGetPlatformInfo(g_PipelineContext.platforms[0], CL_PLATFORM_NAME, sizeof(name), name,
                             nullptr) == CL_SUCCESS &&
           std::string(name).find("Portable Computing Language") != std::string::npos;
}

cl_uint compute_units() {
    cl_uint units = 0;
    EXPECT_EQ(clGetDeviceInfo(g_PipelineContext.devices[0], CL_DEVICE_MAX_COMPUTE_UNITS,
                              sizeof(units), &units, nullptr),
              CL_SUCCESS);
    return units;
}

std::string workers_setting() {
    const char* value = std::getenv(kWorkersVariable);
    return value != nullptr ? value : "(not set)";
}

// Confines the calling thread, which the device's workers are started from, to its first
// `count` usable processors; false when it may use fewer than `count` + 1 (nothing to narrow).
bool confine_to_first_processors(int count) {
    cpu_set_t usable;
    CPU_ZERO(&usable);
    if (sched_getaffinity(0, sizeof(usable), &usable) != 0 || CPU_COUNT(&usable) <= count)
        return false;
    cpu_set_t confined;
    CPU_ZERO(&confined);
    for (int cpu = 0, taken = 0; cpu < CPU_SETSIZE && taken < count; ++cpu) {
        if (CPU_ISSET(cpu, &usable)) {
            CPU_SET(cpu, &confined);
            ++taken;
        }
    }
    return sched_setaffinity(0, sizeof(confined), &confined) == 0;
}
#endif

TEST(CpuDeviceWorkers, FollowTheProcessorsTheProcessMayUse) {
#if !defined(__linux__)
    GTEST_SKIP() << "the worker count is only matched to the processor affinity on POSIX hosts, "
                    "and the test narrows it with sched_setaffinity, which Linux offers";
#else
    PipelineScene scene;
    ScopedEnv unset(kWorkersVariable, nullptr);
    if (!confine_to_first_processors(2))
        GTEST_SKIP() << "the process may use only two processors or fewer: nothing to narrow";
    ASSERT_EQ(init_opencl(kColumnTarget, 21, 5), 0);
    EXPECT_EQ(workers_setting(), "3");
    if (pipeline_runs_on_pocl()) {
        EXPECT_EQ(compute_units(), 3u);
    }
#endif
}

TEST(CpuDeviceWorkers, TheUsersSettingStands) {
#if !defined(__linux__)
    GTEST_SKIP() << "the worker count is only matched to the processor affinity on POSIX hosts, "
                    "and the test narrows it with sched_setaffinity, which Linux offers";
#else
    PipelineScene scene;
    ScopedEnv chosen(kWorkersVariable, "5");
    if (!confine_to_first_processors(2))
        GTEST_SKIP() << "the process may use only two processors or fewer: nothing to narrow";
    ASSERT_EQ(init_opencl(kColumnTarget, 21, 5), 0);
    EXPECT_EQ(workers_setting(), "5");
    if (pipeline_runs_on_pocl()) {
        EXPECT_EQ(compute_units(), 5u);
    }
#endif
}

}  // namespace
