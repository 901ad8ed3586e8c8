/*
 * Turns the library's integer results into one-line texts for the user and into exit statuses.
 * Opening a pipeline and transforming a frame have separate message functions, because one code
 * can call for different advice in each: etFailure points to the device set-up in the first and to
 * the refused frame in the second. Both share the helpers that name a result and report a missing
 * coefficient file, and a default branch covers results without advice of their own.
 */
#include "tools/transform/library_results.h"

#include "pelro.h"

namespace pelro::transform {

namespace {

std::string result_name(int result) {
    switch (result) {
        case etNullArgument:
            return "etNullArgument, 1";
        case etFailure:
            return "etFailure, 2";
        case etUnsupportedTarget:
            return "etUnsupportedTarget, 3";
        case etFileNotFound:
            return "etFileNotFound, 4";
        case etTargetTypeEconsist:
            return "etTargetTypeEconsist, 5";
        case etInvalidSideFile:
            return "etInvalidSideFile, 6";
        case etWrongProcess:
            return "etWrongProcess, 7";
        // An unlisted code keeps its number, so 42 reads "unknown result 42".
        default:
            return "unknown result " + std::to_string(result);
    }
}

std::string missing_calibration(int result, const CallContext& context) {
    // The name can be null, and a null pointer must not be appended to a string, so a general
    // phrase replaces it.
    const char* file = coefficient_file(context.target.calibration);
    return std::string("cannot open ") + (file != nullptr ? file : "the coefficient file") +
           " in '" + context.side_folder.string() + "' (" + result_name(result) + "): target " +
           label(context.target) +
           " needs it; point --side-files at the folder that holds the calibration";
}

std::string unsupported_pair(int result, const CallContext& context) {
    return "the library makes no " + label(context.target) + " image from " +
           label(context.source) + " frames (" + result_name(result) + "); from " +
           label(context.source) + " frames choose --target " + context.source.targets;
}

}  // namespace

// For example etFailure, 2, gives 10 + 2 = 12, while etInvalidSideFile gives 1 and not 16.
int exit_status_for(int result) {
    return result == etInvalidSideFile ? 1 : kLibraryExitBase + result;
}

std::string init_failure_message(int result, const CallContext& context,
                                 const std::string& library_message) {
    // The separator travels with the library's text, so an empty message leaves no stray colon in
    // the sentences below.
    const std::string said = library_message.empty() ? "" : ": " + library_message;
    switch (result) {
        case etFileNotFound:
            return missing_calibration(result, context);
        case etFailure:
            return "the library could not set up its OpenCL pipeline (" + result_name(result) +
                   said +
                   "): no usable OpenCL device, the device program did not build, or the frame "
                   "size is too large; pelro-transform --info shows the device it would use";
        // Here the library's own message is the whole explanation, and only the result's name is
        // added.
        case etInvalidSideFile:
            return library_message + " (" + result_name(result) + ")";
        default:
            return "the library's initialisation failed (" + result_name(result) + said + ")";
    }
}

std::string transform_failure_message(int result, const CallContext& context) {
    switch (result) {
        case etUnsupportedTarget:
            return unsupported_pair(result, context);
        case etFileNotFound:
            return missing_calibration(result, context);
        case etFailure:
            return "the library refused " + context.frame + " (" + result_name(result) +
                   "): the OpenCL device failed, or the frame size or source type " +
                   label(context.source) + " is not one it takes";
        case etNullArgument:
        case etTargetTypeEconsist:
            return "the library refused " + context.frame + " (" + result_name(result) +
                   "): pelro-transform called it wrongly, please report this";
        default:
            return "the library returned " + result_name(result) + " for " + context.frame;
    }
}

}  // namespace pelro::transform
