#include "tools/common/natural_order.h"

#include <cctype>

namespace pelro::natural_order {

namespace {

bool is_digit(char c) {
    return std::isdigit(static_cast<unsigned char>(c)) != 0;
}

}  // namespace

bool natural_less(const std::string& a, const std::string& b) {
    size_t i = 0;
    size_t j = 0;
    while (i < a.size() && j < b.size()) {
        if (!is_digit(a[i]) || !is_digit(b[j])) {
            if (a[i] != b[j]) {
                return a[i] < b[j];
            }
            ++i;
            ++j;
            continue;
        }
        // Two numbers: without their leading zeros, the longer is the larger, and numbers of one
        // length compare digit by digit. Equal values with more leading zeros ("f007") go after.
        const size_t a_start = i;
        const size_t b_start = j;
        while (i < a.size() && a[i] == '0') {
            ++i;
        }
        while (j < b.size() && b[j] == '0') {
            ++j;
        }
        const size_t a_digits_start = i;
        const size_t b_digits_start = j;
        while (i < a.size() && is_digit(a[i])) {
            ++i;
        }
        while (j < b.size() && is_digit(b[j])) {
            ++j;
        }
        const size_t a_length = i - a_digits_start;
        const size_t b_length = j - b_digits_start;
        if (a_length != b_length) {
            return a_length < b_length;
        }
        const int digits = a.compare(a_digits_start, a_length, b, b_digits_start, b_length);
        if (digits != 0) {
            return digits < 0;
        }
        if (a_digits_start - a_start != b_digits_start - b_start) {
            return a_digits_start - a_start < b_digits_start - b_start;
        }
    }
    return a.size() - i < b.size() - j;
}

}  // namespace pelro::natural_order
