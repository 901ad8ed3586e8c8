// Refusals of files and folders made below the logging layer, kept until the logging set-up
// reports them. The same on both sides.
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "platform/platform.h"

namespace platform {

namespace {
std::mutex s_refusals_mutex;
std::vector<std::string> s_refusals;
}  // namespace

void note_refusal(std::string text) {
    const std::lock_guard<std::mutex> lock(s_refusals_mutex);
    // The same file is often looked at several times during one set-up: say it once.
    for (const std::string& noted : s_refusals)
        if (noted == text)
            return;
    s_refusals.push_back(std::move(text));
}

std::vector<std::string> take_refusals() {
    const std::lock_guard<std::mutex> lock(s_refusals_mutex);
    std::vector<std::string> taken;
    taken.swap(s_refusals);
    return taken;
}

}  // namespace platform
