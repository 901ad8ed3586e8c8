// Running out of memory in the configuration object and the logging set-up. This program replaces
// the global allocation functions so that a chosen allocation fails.
#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <new>
#include <stdexcept>
#include <string>

#include "config/config.h"
#include "config/user_control_windows.h"
#include "logging/file_logger.h"
#include "logging/logging.h"
#include "tests/support/test_support.h"

using test_support::TempDir;
using test_support::TempRegistry;
using test_support::write_file;

namespace {

// All the replaced forms of operator new below end in Allocate, which gives each allocation a
// number counted from 0. Freeing never lowers the count and nothing resets it, so tests take the
// difference of two readings to learn how many allocations a piece of code makes.
std::atomic<long> g_Allocations{0};  // every allocation so far
// Number of the allocation that is to fail. The count starts at 0 and only grows, so -1 matches
// none.
std::atomic<long> g_FailingAllocation{-1};

void* Allocate(std::size_t size) {
    // fetch_add returns the count before the increment. With the count at 40 and 40 chosen, the
    // next call throws and leaves 41, so one setting fails one allocation and those after it
    // succeed.
    if (g_Allocations.fetch_add(1) == g_FailingAllocation.load())
        throw std::bad_alloc();
    // malloc(0) may return null, which would look like exhausted memory, whereas operator new has
    // to return a pointer even for size 0.
    if (void* memory = std::malloc(size != 0 ? size : 1))
        return memory;
    throw std::bad_alloc();
}

// The nothrow forms report failure as null; an exception leaving a noexcept function would end the
// program.
void* AllocateOrNull(std::size_t size) noexcept {
    try {
        return Allocate(size);
    } catch (const std::bad_alloc&) {
        return nullptr;
    }
}

// Makes the allocation `later` allocations from now fail (0: the next one) while it lives.
class FailingAllocation {
  public:
    explicit FailingAllocation(long later = 0) { g_FailingAllocation = g_Allocations + later; }
    // Resets to -1 rather than to an earlier value, so two of these must not overlap.
    ~FailingAllocation() { g_FailingAllocation = -1; }
};

}  // namespace

void* operator new(std::size_t size) {
    return Allocate(size);
}
void* operator new[](std::size_t size) {
    return Allocate(size);
}
void* operator new(std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateOrNull(size);
}
void* operator new[](std::size_t size, const std::nothrow_t&) noexcept {
    return AllocateOrNull(size);
}
// Memory from Allocate comes from malloc, so each form of delete has to hand it to free.
void operator delete(void* memory) noexcept {
    std::free(memory);
}
void operator delete[](void* memory) noexcept {
    std::free(memory);
}
void operator delete(void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, std::size_t) noexcept {
    std::free(memory);
}
void operator delete(void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}
void operator delete[](void* memory, const std::nothrow_t&) noexcept {
    std::free(memory);
}

TEST(CreateLogWrapper, ReportsAConfigurationObjectThatCannotBeMade) {
    TempRegistry registry;
    try {
        // Unwinding destroys this object before the handler runs, so the checks there can allocate
        // freely.
        FailingAllocation next;  // the set-up's first allocation is the configuration object
        CreateLogWrapper(nullptr);
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "Failed to create config control instance");
    }
    EXPECT_EQ(g_pLogWrapper, nullptr);
    // The factory tries again on the next run.
    EXPECT_EQ(CreateLogWrapper(nullptr)->m_LoggerType, LOGGER_TYPE_DUMMY);
}

TEST(FileLogger, ReportsALockThatCannotBeMade) {
#if defined(_WIN32)
    GTEST_SKIP() << "Windows semaphores do not come from the C++ heap";
#else
    TempDir folder;
    TempRegistry registry;
    // Without this first logger, the measured construction below would also count the one-time
    // allocations, and the failing one would then stop at the wrong place.
    const std::string log = folder.file("pelro.log");
    { FileLogger warm_up(log.c_str()); }  // creates the configuration object
    const long before = g_Allocations;
    long constructing = 0;
    {
        FileLogger logger(log.c_str());
        constructing = g_Allocations - before;
    }
    // With 0 the guard below would choose a number already used, and nothing would fail. With 5,
    // the allocations are 0 to 4 from now and the last is 4.
    ASSERT_GE(constructing, 1);
    try {
        FailingAllocation last(constructing - 1);  // the lock is the constructor's last allocation
        FileLogger logger(log.c_str());
        ADD_FAILURE() << "no exception";
    } catch (const std::exception& error) {
        EXPECT_STREQ(error.what(), "FileLogger: CP_OS_sem_create failed.\n");
    }
#endif
}

TEST(UserControl, QueriesReportRunningOutOfMemoryAsFailed) {
    TempDir folder;
    const std::string value(64, 'v');  // long enough that copying it allocates
    write_file(folder.file("a.ini"), "[S]\nKey=" + value + "\n");
    CUserControlWindows control;
    ASSERT_EQ(control.Init(folder.file("a.ini").c_str()), UC_OK);

    char buffer[80] = "untouched";
    int32_t out = 77;
    {
        // A guard fails a single allocation, so each query gets its own, in a block that disarms
        // it before the next.
        FailingAllocation next;
        EXPECT_EQ(control.GetString("S", "Key", buffer, sizeof buffer), UC_ERR_FAILED);
    }
    {
        FailingAllocation next;
        EXPECT_EQ(control.GetBool("S", "Key", &out), UC_ERR_FAILED);
    }
    {
        FailingAllocation next;
        EXPECT_EQ(control.GetInt("S", "Key", &out), UC_ERR_FAILED);
    }
    EXPECT_STREQ(buffer, "untouched");
    EXPECT_EQ(out, 77);
    EXPECT_EQ(control.GetString("S", "Key", buffer, sizeof buffer), UC_OK);
    EXPECT_EQ(buffer, value);
}

TEST(UserControl, InitRunningOutOfMemoryKeepsTheEarlierEntries) {
    TempDir folder;
    TempRegistry registry;
    write_file(folder.file("a.ini"), "[Logger]\nLogPriority=6\n");
    std::string many;
    for (int i = 0; i < 20; ++i)
        many += "[Section number " + std::to_string(i) + "]\nA long key name " + std::to_string(i) +
                "=with a value long enough to allocate\n";
    write_file(folder.file("b.ini"), many);
    registry.set_string("SOFTWARE\\Orvex\\PELRO", "ConfigPath", folder.file("b.ini"));
    CUserControlWindows control;
    ASSERT_EQ(control.Init(folder.file("a.ini").c_str()), UC_OK);

    for (const bool through_registry : {false, true}) {
        // Named so that the pointer from c_str() stays valid through the whole inner loop.
        const std::string b = folder.file("b.ini");
        const char* path = through_registry ? nullptr : b.c_str();
        const long before = g_Allocations;
        ASSERT_EQ(control.Init(path), UC_OK);
        // Measured anew for each route, since finding the path through the registry may allocate
        // too.
        const long loading = g_Allocations - before;
        ASSERT_GE(loading, 20);
        // Fail every allocation of a load in turn: each leaves the entries of a.ini in place.
        for (long failing = 0; failing < loading; ++failing) {
            SCOPED_TRACE(failing);
            // Runs before the guard is armed, so each failing load starts from the entries of
            // a.ini, as the measured one did.
            ASSERT_EQ(control.Init(folder.file("a.ini").c_str()), UC_OK);
            {
                FailingAllocation at(failing);
                EXPECT_EQ(control.Init(path), UC_ERR_FAILED);
            }
            int32_t number = 0;
            EXPECT_EQ(control.GetInt("Logger", "LogPriority", &number), UC_OK);
            // b.ini has no section "Logger", so a 6 can only come from a.ini.
            EXPECT_EQ(number, 6);
        }
    }
}
