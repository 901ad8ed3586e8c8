// The two side files read at every initialisation, from the working directory: the calibration
// coefficients ("Rcoef.bin" for range, "Zcoef.bin" for Z) and the DQ filter parameters.
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <cstring>

#include "pipeline/pipeline.h"

namespace {

struct CoefficientFileChoice {
    const char* file_name;  // null: the target type reads no coefficient file
    uint16_t zmode;
};

CoefficientFileChoice coefficient_file_for(int target_type) {
    switch (target_type) {
        case 0:
        case 2:
        case 5:
        case 7:
            return {"Rcoef.bin", 0};
        case 1:
        case 3:
        case 6:
        case 8:
            return {"Zcoef.bin", 1};
        default:
            return {nullptr, 0};
    }
}

constexpr DQ_params kDefaultDqParams = {
    /*DQ_type=*/1,
    /*ShadowRegsMinDen=*/0,
    /*ShadowRegsDqKr=*/12,
    /*ShadowRegsDqSigmaJ=*/0,
    /*ShadowRegsSpatWeight=*/0,
    /*ShadowRegsDqBypass=*/0,
    /*RegsDqShift=*/4,
    /*ShadowRegsDqInconfMode=*/2,
    /*ShadowRegsMinWc=*/15,
    /*ShadowRegsDqDivShift=*/2,
    /*ShadowRegsDqScale=*/0,
};

// One row per parameter, in field order: the key that sets it in "DQ_params.txt", the name in the
// dump lines, and the lowest and highest value the pipeline can use. ShadowRegsSpatWeight picks one
// of the four spatial tables; a negative range multiplier or output scale would index the range
// table out of bounds or hand a negative value to the final unsigned conversion.
struct DqParamField {
    const char* key;
    const char* dump_format;
    int16_t DQ_params::*field;
    int16_t minimum;
    int16_t maximum;
};

constexpr int16_t kAny16Min = INT16_MIN;
constexpr int16_t kAny16Max = INT16_MAX;

constexpr DqParamField kDqParamFields[] = {
    {"DQ_type", "DQ_type = %d\n", &DQ_params::DQ_type, kAny16Min, kAny16Max},
    {"ShadowRegsMinDen", "ShadowRegsMinDen = %d\n", &DQ_params::ShadowRegsMinDen, kAny16Min,
     kAny16Max},
    {"ShadowRegsDqKr", "ShadowRegsDqKr = %d\n", &DQ_params::ShadowRegsDqKr, 0, kAny16Max},
    {"ShadowRegsDqSigmaJ", "ShadowRegsDqSigmaJ = %d\n", &DQ_params::ShadowRegsDqSigmaJ, kAny16Min,
     kAny16Max},
    {"ShadowRegsSpatWeight", "ShadowRegsSpatWeight = %d\n", &DQ_params::ShadowRegsSpatWeight, 0,
     WS_TABLE_COUNT - 1},
    // The file key lacks the final "s" of the field name; the spelled-out name matches nothing.
    {"ShadowRegsDqBypas", "ShadowRegsDqBypass = %d\n", &DQ_params::ShadowRegsDqBypass, kAny16Min,
     kAny16Max},
    {"RegsDqShift", "RegsDqShift = %d\n", &DQ_params::RegsDqShift, kAny16Min, kAny16Max},
    {"ShadowRegsDqInconfMode", "ShadowRegsDqInconfMode = %d\n", &DQ_params::ShadowRegsDqInconfMode,
     kAny16Min, kAny16Max},
    {"ShadowRegsMinWc", "ShadowRegsMinWc = %d\n", &DQ_params::ShadowRegsMinWc, kAny16Min,
     kAny16Max},
    {"ShadowRegsDqDivShift", "ShadowRegsDqDivShift = %d\n", &DQ_params::ShadowRegsDqDivShift,
     kAny16Min, kAny16Max},
    {"ShadowRegsDqScale", "ShadowRegsDqScale = %d\n", &DQ_params::ShadowRegsDqScale, 0, kAny16Max},
};

constexpr int kMaxDqPairs = 11;
constexpr std::size_t kMaxKeyLength = 39;

void skip_white_space(std::FILE* file) {
    int c;
    do {
        c = std::fgetc(file);
    } while (c != EOF && std::isspace(c));
    if (c != EOF)
        std::ungetc(c, file);
}

// Reads one white-space delimited token. Only the first kMaxKeyLength characters are kept; a longer
// token is consumed whole and reported as too long, so that it matches no key.
bool read_key(std::FILE* file, char (&key)[kMaxKeyLength + 1], bool* too_long) {
    skip_white_space(file);
    std::size_t length = 0;
    *too_long = false;
    int c;
    while ((c = std::fgetc(file)) != EOF && !std::isspace(c)) {
        if (length < kMaxKeyLength)
            key[length++] = static_cast<char>(c);
        else
            *too_long = true;
    }
    if (c != EOF)
        std::ungetc(c, file);
    key[length] = '\0';
    return length > 0;
}

// Reads an optionally signed decimal integer and keeps the low 16 bits of its exact value: the
// digits are accumulated modulo 2^32, which leaves those bits intact however long the number is.
bool read_value(std::FILE* file, int16_t* value) {
    skip_white_space(file);
    int c = std::fgetc(file);
    bool negative = false;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = std::fgetc(file);
    }
    uint32_t accumulated = 0;
    bool any_digit = false;
    while (c != EOF && std::isdigit(c)) {
        accumulated = accumulated * 10u + static_cast<uint32_t>(c - '0');
        any_digit = true;
        c = std::fgetc(file);
    }
    if (c != EOF)
        std::ungetc(c, file);
    if (!any_digit)
        return false;
    if (negative)
        accumulated = 0u - accumulated;
    const uint16_t low_bits = static_cast<uint16_t>(accumulated & 0xFFFFu);
    *value = static_cast<int16_t>(
        low_bits);  // two's complement reinterpretation, defined in C++17 as modulo
    return true;
}

void store_dq_param(DQ_params* params, const char* key, int16_t value) {
    for (const DqParamField& row : kDqParamFields) {
        if (std::strcmp(row.key, key) != 0)
            continue;
        if (value < row.minimum || value > row.maximum) {
            context_log(LOG_LEVEL_ERROR, "DQ params : refused %s = %d, keeping %d\n", key, value,
                        params->*row.field);
            return;
        }
        params->*row.field = value;
        return;
    }
}

}  // namespace

int load_coefficients(int target_type) {
    const CoefficientFileChoice choice = coefficient_file_for(target_type);
    if (choice.file_name == nullptr)
        return PIPELINE_OK;
    // zmode is settled by the target type even when its file turns out to be missing.
    g_PipelineContext.zmode = choice.zmode;

    std::FILE* file = std::fopen(choice.file_name, "rb");
    if (file == nullptr)
        return PIPELINE_FILE_NOT_FOUND;
    unsigned char bytes[COEF_FILE_COUNT][4];
    const std::size_t count = std::fread(bytes, 4, COEF_FILE_COUNT, file);
    std::fclose(file);

    // A short file leaves the missing entries at 0 rather than at an earlier calibration's values.
    for (std::size_t i = 0; i < COEF_FILE_COUNT; ++i) {
        uint32_t word = 0;
        if (i < count)
            word = uint32_t{bytes[i][0]} | uint32_t{bytes[i][1]} << 8 |
                   uint32_t{bytes[i][2]} << 16 | uint32_t{bytes[i][3]} << 24;
        std::memcpy(&g_PipelineContext.coef[i], &word, sizeof word);
    }
    if (count < COEF_FILE_COUNT)
        context_log(LOG_LEVEL_ERROR, "load_coefficients %s holds only %d of %d floats\n",
                    choice.file_name, static_cast<int>(count), COEF_FILE_COUNT);
    return PIPELINE_OK;
}

int load_dq_params() {
    DQ_params& params = g_PipelineContext.DQ_params_obj;
    params = kDefaultDqParams;

    std::FILE* file = std::fopen("DQ_params.txt", "r");
    if (file == nullptr)
        return PIPELINE_FILE_NOT_FOUND;
    for (int pair = 0; pair < kMaxDqPairs; ++pair) {
        char key[kMaxKeyLength + 1];
        bool too_long = false;
        int16_t value = 0;
        if (!read_key(file, key, &too_long) || !read_value(file, &value))
            break;
        skip_white_space(file);
        if (!too_long)
            store_dq_param(&params, key, value);
    }
    std::fclose(file);

    context_log(LOG_LEVEL_INFO, "DQ params : \n");
    for (const DqParamField& row : kDqParamFields)
        context_log(LOG_LEVEL_INFO, row.dump_format, params.*row.field);
    return PIPELINE_OK;
}
