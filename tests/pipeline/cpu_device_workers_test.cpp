// The CPU device's worker count follows the processors the host process may use (one more than
// those), unless the user has chosen it. The device reads the setting once per process, so each
// test is a process of its own (gtest_discover_tests).
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#if defined(__linux__)
#include <sched.h>
#include <sys/stat.h>
#include <unistd.h>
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
    GTEST_SKIP() << "the worker-count setting is PoCL's, a POSIX runtime: Windows OpenCL "
                    "drivers size their own thread pools and take no such setting";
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
    GTEST_SKIP() << "the worker-count setting is PoCL's, a POSIX runtime: Windows OpenCL "
                    "drivers size their own thread pools and take no such setting";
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

// A service user without a usable home folder and a process without PATH: the runtime gets a
// private kernel cache folder of the library's (mode 0700) and the system's default path, and the
// initialisation, which has to build the program with a cold cache (and so run the linker), works.
TEST(OpenclRuntimeNeeds, AreMetWithoutAHomeFolderOrAPath) {
#if !defined(__linux__)
    GTEST_SKIP() << "the kernel cache and the linker are PoCL's needs on POSIX hosts; Windows "
                    "drivers bring their own";
#else
    PipelineScene scene;
    TempDir temporary;
    write_file(temporary.file("not-a-folder"), "");
    ScopedEnv home("HOME", temporary.file("not-a-folder").c_str());  // no folder can be made in it
    ScopedEnv cache_home("XDG_CACHE_HOME", nullptr);
    ScopedEnv cache("POCL_CACHE_DIR", nullptr);
    ScopedEnv tmpdir("TMPDIR", temporary.path().c_str());
    ScopedEnv path("PATH", "");
    ASSERT_EQ(init_opencl(kColumnTarget, 21, 5), 0);
    const std::string expected_cache =
        temporary.file("pelro-opencl-cache-" + std::to_string(::geteuid()));
    ASSERT_NE(std::getenv("POCL_CACHE_DIR"), nullptr);
    EXPECT_EQ(std::string(std::getenv("POCL_CACHE_DIR")), expected_cache);
    struct stat status {};
    ASSERT_EQ(::stat(expected_cache.c_str(), &status), 0);
    EXPECT_EQ(status.st_mode & 0777, 0700u);
    ASSERT_NE(std::getenv("PATH"), nullptr);
    EXPECT_NE(std::string(std::getenv("PATH")), "");
#endif
}
