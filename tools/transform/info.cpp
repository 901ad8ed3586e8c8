/*
 * Prints text reports on the OpenCL devices, the calibration file, the DQ parameters and the
 * logging set-up the library would work with. The print functions share no state; each writes to
 * the stream it is given and tells of a missing platform or file in the text itself. The tables of
 * side_file_formats drive the file listings, so an entry's place, role and read flag decide where
 * and how it is shown. The OpenCL report repeats the library's own choice of device and has to
 * change along with it.
 */
#include "tools/transform/info.h"

#include <CL/cl.h>

#include <string>
#include <vector>

#include "logging/logging.h"
#include "pipeline/side_file_formats.h"
#include "platform/platform.h"
#include "tools/transform/text_format.h"

namespace pelro::transform {

namespace {

using side_file_formats::Coefficient;
using side_file_formats::kCoefficients;
using side_file_formats::kDqParameters;

// A text property of a platform or a device ("?" when the driver gives none).
template <typename Object>
std::string info_text(cl_int (*query)(Object, cl_uint, size_t, void*, size_t*), Object object,
                      cl_uint what) {
    // OpenCL text queries take two calls: the first asks for the size, the second fills a buffer
    // of that size.
    size_t size = 0;
    if (query(object, what, 0, nullptr, &size) != CL_SUCCESS || size == 0) {
        return "?";
    }
    std::string text(size, '\0');
    if (query(object, what, size, text.data(), nullptr) != CL_SUCCESS) {
        return "?";
    }
    // The reported size includes the terminating null, which would otherwise end up in the output.
    // If there is no null, find returns npos and the whole text is kept.
    return text.substr(0, text.find('\0'));
}

std::string platform_text(cl_platform_id platform, cl_platform_info what) {
    return info_text(clGetPlatformInfo, platform, what);
}

std::string device_text(cl_device_id device, cl_device_info what) {
    return info_text(clGetDeviceInfo, device, what);
}

// OpenCL reports "no such device" as an error code, so a failed query and a count of 0 both become
// an empty list. Callers need only test for empty.
std::vector<cl_device_id> devices_of(cl_platform_id platform, cl_device_type type) {
    cl_uint count = 0;
    if (clGetDeviceIDs(platform, type, 0, nullptr, &count) != CL_SUCCESS || count == 0) {
        return {};
    }
    std::vector<cl_device_id> devices(count);
    if (clGetDeviceIDs(platform, type, count, devices.data(), nullptr) != CL_SUCCESS) {
        return {};
    }
    return devices;
}

// If the extensions cannot be read, the text is "?" and the answer is no.
bool has_fp64(cl_device_id device) {
    return device_text(device, CL_DEVICE_EXTENSIONS).find("cl_khr_fp64") != std::string::npos;
}

void print_device(std::ostream& out, const char* type, size_t index, cl_device_id device) {
    // Starts at 0 because the query's result is not checked: a device that does not answer is
    // listed with 0 compute units.
    cl_uint units = 0;
    clGetDeviceInfo(device, CL_DEVICE_MAX_COMPUTE_UNITS, sizeof units, &units, nullptr);
    out << format("    %s device %zu: %s (%s), %s, driver %s, %u compute units, cl_khr_fp64 %s\n",
                  type, index, device_text(device, CL_DEVICE_NAME).c_str(),
                  device_text(device, CL_DEVICE_VENDOR).c_str(),
                  device_text(device, CL_DEVICE_VERSION).c_str(),
                  device_text(device, CL_DRIVER_VERSION).c_str(), units,
                  has_fp64(device) ? "yes" : "no");
}

// A coefficient as the listing names it.
std::string label_of(const Coefficient& coefficient) {
    return *coefficient.name != '\0' ? coefficient.name : "(none)";
}

// The letters of a numbered name ("h" of "h11"): unread entries of one stem are listed as a range.
std::string stem_of(const Coefficient& coefficient) {
    // Digits are taken from the end only: "h11" gives "h", and a name without a final digit stays
    // whole.
    std::string stem = coefficient.name;
    while (!stem.empty() && stem.back() >= '0' && stem.back() <= '9') {
        stem.pop_back();
    }
    return stem;
}

// The entries the range kernel does not read, as "0, 1 dummy, 21..32 h0..h11, ...".
std::string unread_coefficients() {
    std::string text;
    for (int i = 0; i < COEF_FILE_COUNT; ++i) {
        if (kCoefficients[i].read) {
            continue;
        }
        // The run grows while the next entry is also unread and has the same stem. For h0..h11 at
        // 21..32, i stays at 21 while `last` moves to 32, and one item "21..32 h0..h11" is
        // written.
        int last = i;
        while (last + 1 < COEF_FILE_COUNT && !kCoefficients[last + 1].read &&
               stem_of(kCoefficients[last + 1]) == stem_of(kCoefficients[i])) {
            ++last;
        }
        text += text.empty() ? "" : ", ";
        if (last == i) {
            text += std::to_string(i);
            text += *kCoefficients[i].name != '\0' ? std::string(" ") + kCoefficients[i].name : "";
        } else {
            text +=
                format("%d..%d %s..%s", i, last, kCoefficients[i].name, kCoefficients[last].name);
        }
        // Skips the entries just listed; the loop's own increment then moves on to the first entry
        // after the run.
        i = last;
    }
    return text;
}

// Explains one parameter's value in effect, or returns an empty string when there is nothing to
// add. The whole parameter set is passed as well because the remark on ShadowRegsDqScale also
// depends on DQ_type.
std::string dq_remark(const std::string& field, int16_t value, const DQ_params& params) {
    if (field == "DQ_type") {
        return value == 0 ? "kernel dq (reciprocal table)" : "kernel dq_new (exact division)";
    }
    if (field == "ShadowRegsSpatWeight") {
        return format("spatial table WS[%d]", value);
    }
    if (field == "ShadowRegsDqBypass") {
        return "read by no kernel";
    }
    // A scale of 0 gets this remark only together with a DQ_type other than 0, the exact-division
    // kernel; with DQ_type 0 no remark is made.
    if (field == "ShadowRegsDqScale" && value == 0 && params.DQ_type != 0) {
        return "every filtered pixel that passes the confidence tests becomes 0";
    }
    return "";
}

}  // namespace

void print_opencl_info(std::ostream& out) {
    out << "OpenCL\n";
    // The runtime set up as the library sets it up before its first platform query.
    const std::string trouble = platform::prepare_opencl_runtime();
    // Any trouble from the set-up is kept and added to the messages about missing platforms or
    // devices, where it may be the cause.
    const std::string because = trouble.empty() ? "" : " (" + trouble + ")";
    cl_uint count = 0;
    if (clGetPlatformIDs(0, nullptr, &count) != CL_SUCCESS || count == 0) {
        out << "  no OpenCL platform: the library cannot initialise; install an OpenCL driver"
            << because << "\n";
        return;
    }
    std::vector<cl_platform_id> platforms(count);
    clGetPlatformIDs(count, platforms.data(), nullptr);
    for (size_t p = 0; p < platforms.size(); ++p) {
        out << format("  platform %zu: %s (%s), %s\n", p,
                      platform_text(platforms[p], CL_PLATFORM_NAME).c_str(),
                      platform_text(platforms[p], CL_PLATFORM_VENDOR).c_str(),
                      platform_text(platforms[p], CL_PLATFORM_VERSION).c_str());
        // GPUs and CPUs are queried apart, so each kind is numbered from 0 within its platform.
        // The summary below uses the same numbering when it says "GPU device 0".
        const auto gpus = devices_of(platforms[p], CL_DEVICE_TYPE_GPU);
        const auto cpus = devices_of(platforms[p], CL_DEVICE_TYPE_CPU);
        for (size_t d = 0; d < gpus.size(); ++d) {
            print_device(out, "GPU", d, gpus[d]);
        }
        for (size_t d = 0; d < cpus.size(); ++d) {
            print_device(out, "CPU", d, cpus[d]);
        }
        if (gpus.empty() && cpus.empty()) {
            out << "    no GPU or CPU device" << because << "\n";
        }
    }
    // The library asks only the first platform: for GPU devices first, then for CPU devices, and
    // takes the first device it is given.
    const auto gpus = devices_of(platforms[0], CL_DEVICE_TYPE_GPU);
    // The CPU list is asked for only when platform 0 has no GPU. Devices on other platforms are
    // listed above but play no part in this choice.
    const auto chosen = gpus.empty() ? devices_of(platforms[0], CL_DEVICE_TYPE_CPU) : gpus;
    if (chosen.empty()) {
        out << "  the library finds no GPU or CPU device on platform 0 and cannot initialise"
            << because << "\n";
        return;
    }
    out << format("  the library uses: platform 0, %s device 0, %s\n", gpus.empty() ? "CPU" : "GPU",
                  device_text(chosen[0], CL_DEVICE_NAME).c_str());
    // The fallback line makes sense only when a GPU was chosen; without one, the CPU is already
    // the device in use.
    if (!gpus.empty() && !devices_of(platforms[0], CL_DEVICE_TYPE_CPU).empty()) {
        out << "  (and CPU device 0 if its program does not build on the GPU)\n";
    }
    if (!has_fp64(chosen[0])) {
        out << "  that device lacks cl_khr_fp64, which the device program needs: its build fails\n";
    }
}

void print_calibration_info(std::ostream& out, const std::filesystem::path& folder,
                            const TargetType& target) {
    // Returning here also protects the path below, since coefficient_file gives null for None.
    if (target.calibration == Calibration::None) {
        out << "Calibration: target " << label(target) << " reads no coefficient file\n";
        return;
    }
    const std::filesystem::path path = folder / coefficient_file(target.calibration);
    const auto file = side_file_formats::read_coefficient_file(path.string());
    const char* mode = target.calibration == Calibration::Z ? "Z (zmode 1)" : "range (zmode 0)";
    if (!file) {
        out << "Calibration: " << path.string() << " is missing: the library refuses target "
            << label(target) << " with etFileNotFound (4)\n";
        return;
    }
    out << "Calibration: " << path.string() << ", for target " << label(target) << ", " << mode
        << "\n";
    // A short file is still listed in full, so this line tells the reader that the zeros at the
    // end may not come from the file.
    if (file->floats_read < COEF_FILE_COUNT) {
        out << format("  the file holds only %d of %d floats: the library takes the rest as 0\n",
                      file->floats_read, COEF_FILE_COUNT);
    }
    // The entries the range kernel reads, one line per run of entries of one role.
    for (int i = 0; i < COEF_FILE_COUNT; ++i) {
        if (!kCoefficients[i].read) {
            continue;
        }
        std::string line = format("  %-24s", kCoefficients[i].role);
        // The inner loop moves i along with j, so after a run i stands on its last entry. If
        // entries 2, 3 and 4 share a role, they go on one line, i ends at 4 and the outer loop
        // continues with 5. Roles are compared as strings, because equal text need not mean equal
        // pointers.
        for (int j = i; j < COEF_FILE_COUNT && kCoefficients[j].read &&
                        std::string(kCoefficients[j].role) == kCoefficients[i].role;
             ++j) {
            line += format(" %s %.7g", kCoefficients[j].name, file->values[j]);
            i = j;
        }
        out << line << "\n";
    }
    std::string unread;
    // Unread entries that are not 0 are named with their values, since a number there has no
    // effect on the range kernel. The value is looked up by the entry's own index field, not by
    // its place in this loop.
    for (const Coefficient& coefficient : kCoefficients) {
        if (!coefficient.read && file->values[coefficient.index] != 0.0f) {
            unread += format(" %s (%d) %.7g", label_of(coefficient).c_str(), coefficient.index,
                             file->values[coefficient.index]);
        }
    }
    out << "  not read by the range kernel: " << unread_coefficients()
        << (unread.empty() ? " (all 0)" : "; not 0:" + unread) << "\n";
}

void print_dq_info(std::ostream& out, const std::filesystem::path& folder,
                   const TargetType& target) {
    const std::filesystem::path path = folder / side_file_formats::kDqParamsFileName;
    const auto file = side_file_formats::read_dq_params_file(path.string());
    // Without a file, a default-constructed reading takes its place, so the loop below prints both
    // cases the same way.
    const side_file_formats::DqParamsReading params =
        file.value_or(side_file_formats::DqParamsReading{});
    if (file) {
        out << "DQ parameters: " << path.string();
    } else {
        out << "DQ parameters: defaults (no " << path.string() << ")";
    }
    out << (target.filtered ? "" : ", read but not used by target " + label(target)) << "\n";
    for (int i = 0; i < side_file_formats::kDqParameterCount; ++i) {
        const side_file_formats::DqParameter& parameter = kDqParameters[i];
        const side_file_formats::DqSetting& setting = params.settings[i];
        // `member` is a pointer to a field of DQ_params, so the table row picks the value and the
        // loop needs no code per parameter.
        const int16_t value = params.values.*parameter.member;
        std::string line = format("  %-24s %6d  %-7s", parameter.field, value,
                                  setting.from_file ? "file" : "default");
        const std::string remark = dq_remark(parameter.field, value, params.values);
        if (!remark.empty()) {
            line += " " + remark;
        }
        // The value printed is the one in effect, and the refused one appears only in this note.
        // If the file gave 9 where 0..7 is allowed and 2 was in effect, the note would read "the
        // file's 9 is refused by the library, allowed 0..7; 2 stays".
        if (setting.refused) {
            line += format(" [the file's %d is refused by the library, allowed %d..%d; %d stays]",
                           setting.refused_value, parameter.minimum, parameter.maximum, value);
        }
        // The source column is padded to 7 characters, so "file" without a remark would leave
        // three blanks at the end of the line.
        while (!line.empty() && line.back() == ' ') {
            line.pop_back();
        }
        out << line << "\n";
    }
    // Refused values stand in their parameter's line above.
    for (const side_file_formats::Diagnostic& diagnostic : params.diagnostics) {
        if (diagnostic.problem != side_file_formats::Problem::ValueRefused) {
            out << "  note: " << diagnostic.message << "\n";
        }
    }
}

// The text is printed just as DescribeLogging returns it; unlike in the other reports, no line end
// is added here.
void print_logging_info(std::ostream& out) {
    // The library's own set-up, run on the same configuration without building a logger, so that
    // a log file is neither created nor emptied.
    out << "Logging (PELROTransfromInit): " << DescribeLogging(nullptr);
}

}  // namespace pelro::transform
