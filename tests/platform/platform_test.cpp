// The platform layer on this operating system, against the real services.
#include "platform/platform.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <thread>
#include <vector>

#include "tests/support/test_support.h"

using namespace test_support;

namespace {

// Drives the platform functions for the registry, environment, semaphores, shared files, locks,
// text, libraries and clock, and checks their return values and error codes. Most tests make their
// own temporary state, such as registry keys, variables or folders, and then read it back through
// the platform calls. The helper here opens a key, queries one string value and narrows it to
// char; a nonzero status goes out through the pointer together with an empty string.
std::string read_registry_string(const char16_t* key_path, const char16_t* name, uint32_t* status) {
    platform::RegistryKey key = nullptr;
    *status = platform::registry_open_current_user(key_path, platform::kKeyRead, &key);
    if (*status != 0)
        return {};
    char16_t data[260] = {};
    // The size goes in as the capacity in bytes, 520 for 260 units, and comes back as the bytes of
    // the value.
    uint32_t type = 0, size = sizeof data;
    *status = platform::registry_query_value(key, name, &type, data, &size);
    // Closed before the status is looked at, so the early return below does not leak the key.
    platform::registry_close(key);
    if (*status != 0)
        return {};
    EXPECT_EQ(type, platform::kRegistryString);
    EXPECT_EQ(size % 2, 0u);
    // Leaves room for three bytes for each of the 260 UTF-16 units, 780 in all.
    char narrow[800] = {};
    platform::wide_to_ansi(data, narrow, sizeof narrow);
    return narrow;
}

}  // namespace

TEST(Registry, ReadsStringsAndDwordsOfTheCurrentUser) {
    TempRegistry registry;
    registry.set_string("SOFTWARE\\Orvex\\PELRO", "ConfigPath", "C:\\cfg\\a b.ini");
    registry.set_dword("Software\\Orvex\\VMO\\4.0", "AutoDetect", 7);

    // Starts at 1, so the 0 checked below must have been stored by the helper.
    uint32_t status = 1;
    EXPECT_EQ(read_registry_string(u"SOFTWARE\\Orvex\\PELRO", u"ConfigPath", &status),
              "C:\\cfg\\a b.ini");
    EXPECT_EQ(status, 0u);

    platform::RegistryKey key = nullptr;
    // The key was made with capitals and is opened in lower case: key names match regardless of
    // case.
    ASSERT_EQ(platform::registry_open_current_user(u"software\\orvex\\vmo\\4.0", platform::kKeyRead,
                                                   &key),
              0u);
    uint32_t value = 0, type = 0, size = sizeof value;
    EXPECT_EQ(platform::registry_query_value(key, u"AutoDetect", &type, &value, &size), 0u);
    EXPECT_EQ(type, platform::kRegistryDword);
    EXPECT_EQ(size, 4u);
    EXPECT_EQ(value, 7u);
    EXPECT_EQ(platform::registry_query_value(key, u"Missing", &type, &value, &size),
              platform::kErrorFileNotFound);
    EXPECT_EQ(platform::registry_close(key), 0u);
}

TEST(Registry, ReportsMissingKeysAndShortBuffers) {
    TempRegistry registry;
    registry.set_string("SOFTWARE\\Orvex\\PELRO", "ConfigPath", "0123456789");

    platform::RegistryKey key = nullptr;
    EXPECT_EQ(platform::registry_open_current_user(u"SOFTWARE\\Nobody", platform::kKeyRead, &key),
              platform::kErrorFileNotFound);

    // Asking for the 32-bit view must still find the key, which was created without naming a view.
    ASSERT_EQ(platform::registry_open_current_user(
                  u"SOFTWARE\\Orvex\\PELRO", platform::kKeyRead | platform::kKeyWow64_32Key, &key),
              0u);
    uint32_t type = 0, size = 0;
    // A null buffer only asks for the size: the call succeeds and reports the bytes needed.
    EXPECT_EQ(platform::registry_query_value(key, u"ConfigPath", &type, nullptr, &size), 0u);
    EXPECT_EQ(size, 22u);  // ten UTF-16 units and the terminator
    // Four units are 8 bytes, too few for the 22 the value needs.
    char16_t small[4];
    size = sizeof small;
    EXPECT_EQ(platform::registry_query_value(key, u"ConfigPath", &type, small, &size),
              platform::kErrorMoreData);
    platform::registry_close(key);
}

TEST(Environment, DistinguishesUnsetEmptyFittingAndTooLong) {
    ScopedEnv unset("PELRO_TEST_VARIABLE", nullptr);
    char buffer[8];
    EXPECT_EQ(platform::get_environment_variable("PELRO_TEST_VARIABLE", buffer, sizeof buffer), 0u);
    // An unset and an empty variable both return 0, so only the last error tells them apart.
    EXPECT_EQ(platform::last_error(), platform::kErrorEnvVarNotFound);

    ScopedEnv empty("PELRO_TEST_EMPTY", "");
#if !defined(_WIN32)
    // The Windows C runtime cannot hold an empty variable; the Windows suite sets it directly.
    EXPECT_EQ(platform::get_environment_variable("PELRO_TEST_EMPTY", buffer, sizeof buffer), 0u);
    EXPECT_EQ(platform::last_error(), platform::kErrorSuccess);
#endif

    ScopedEnv fits("PELRO_TEST_VARIABLE", "1234567");
    // On success the terminator is not counted: seven characters and the terminator exactly fill
    // the 8 bytes.
    EXPECT_EQ(platform::get_environment_variable("PELRO_TEST_VARIABLE", buffer, sizeof buffer), 7u);
    EXPECT_STREQ(buffer, "1234567");
    ScopedEnv too_long("PELRO_TEST_VARIABLE", "12345678");
    // When the value does not fit, the result is the size needed with its terminator, 8 + 1. A
    // result larger than the buffer therefore means too long.
    EXPECT_EQ(platform::get_environment_variable("PELRO_TEST_VARIABLE", buffer, sizeof buffer), 9u);
}

TEST(Semaphore, SerialisesThreadsAndRefusesToExceedItsMaximum) {
    platform::Semaphore semaphore = platform::semaphore_create(1, 1);
    ASSERT_NE(semaphore, nullptr);
    EXPECT_FALSE(platform::semaphore_release(semaphore));  // already at its maximum

    // A plain int on purpose: the semaphore alone keeps the threads apart.
    int counter = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 8; ++t) {
        threads.emplace_back([&] {
            for (int i = 0; i < 1000; ++i) {
                platform::semaphore_wait(semaphore);
                const int seen = counter;
                // Yielding between the read and the write invites another thread in, so a
                // semaphore that let two through would very likely lose counts and end below 8 *
                // 1000.
                std::this_thread::yield();
                counter = seen + 1;
                platform::semaphore_release(semaphore);
            }
        });
    }
    // All threads must be done before the counter is read and the semaphore closed, since both are
    // still in use until then.
    for (auto& thread : threads)
        thread.join();
    EXPECT_EQ(counter, 8000);
    platform::semaphore_close(semaphore);
}

TEST(SharedFile, TruncatesAndLetsOthersReadWhileOpen) {
    TempDir folder;
    const std::string path = folder.file("log.txt");
    write_file(path, "old contents");
    std::FILE* log = platform::open_shared_for_writing(path.c_str());
    ASSERT_NE(log, nullptr);
    std::fputs("line\n", log);
    // Pushes the line out of the stdio buffer; without it the second handle could find the file
    // still empty.
    std::fflush(log);
    std::FILE* reader = platform::open_shared_for_reading(path.c_str());
    ASSERT_NE(reader, nullptr);
    char text[32] = {};
    ASSERT_NE(std::fgets(text, sizeof text, reader), nullptr);
    EXPECT_STREQ(text, "line\n");
    std::fclose(reader);
    std::fclose(log);

    // The missing parent folder is not created; opening simply fails.
    EXPECT_EQ(platform::open_shared_for_writing(folder.file("missing/log.txt").c_str()), nullptr);
}

#if !defined(_WIN32)
TEST(SharedFile, RefusesASymbolicLinkAndCreatesAPrivateFile) {
    TempDir folder;
    const std::string target = folder.file("target");
    write_file(target, "keep");
    const std::string link = folder.file("link");
    std::filesystem::create_symlink(target, link);
    EXPECT_EQ(platform::open_shared_for_writing(link.c_str()), nullptr);
    // The refusal must come before any truncation, or the file behind the link would already be
    // empty.
    EXPECT_EQ(read_file(target), "keep");

    const std::string fresh = folder.file("fresh.log");
    std::FILE* log = platform::open_shared_for_writing(fresh.c_str());
    ASSERT_NE(log, nullptr);
    std::fclose(log);
    const auto permissions = std::filesystem::status(fresh).permissions();
    using std::filesystem::perms;
    // Only the bits for group and others are tested; none of them may be set, whatever the owner
    // may do.
    EXPECT_EQ(permissions & (perms::group_all | perms::others_all), perms::none);
}
#endif

TEST(Locks, CriticalSectionIsRecursiveAndCountsAtomically) {
    static platform::CriticalSection section;
    platform::critical_section_init(&section);
    platform::critical_section_enter(&section);
    // A lock that is not recursive would hang the test here. Each enter needs its own leave.
    platform::critical_section_enter(&section);  // recursive like a Win32 critical section
    platform::critical_section_leave(&section);
    platform::critical_section_leave(&section);

    volatile int32_t count = 0;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t)
        threads.emplace_back([&] {
            for (int i = 0; i < 10000; ++i)
                platform::atomic_increment(&count);
        });
    for (auto& thread : threads)
        thread.join();
    // 4 threads times 10000 steps; a single lost increment would make it less.
    EXPECT_EQ(count, 40000);
    EXPECT_NE(platform::current_thread_id(), 0u);
}

TEST(Text, WideToAnsiKeepsAsciiAndTerminates) {
    char out[16];
    // The count includes the terminator: three letters and one more.
    EXPECT_EQ(platform::wide_to_ansi(u"abc", out, sizeof out), 4);
    EXPECT_STREQ(out, "abc");
    EXPECT_EQ(platform::wide_to_ansi(u"abcdef", out, 3), 0);  // no room: failure, as on Windows
}

TEST(Loader, MissingLibraryAndEmptyNameFail) {
    EXPECT_EQ(platform::load_library(""), nullptr);
    EXPECT_EQ(platform::load_library("no-such-library-anywhere.bin"), nullptr);
    // A null handle, which is what a failed load returns, yields no symbol.
    EXPECT_EQ(platform::find_symbol(nullptr, "x"), nullptr);
}

TEST(Clock, AdvancesInMilliseconds) {
    const uint64_t start = platform::clock_ms();
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    const uint64_t elapsed = platform::clock_ms() - start;
    // Five milliseconds of slack allow for a coarse clock tick. There is no upper limit, because a
    // sleep may last longer than asked.
    EXPECT_GE(elapsed, 15u);
}
