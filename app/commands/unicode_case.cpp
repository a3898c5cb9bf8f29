/*
 * Upper-cases UTF-8 text with ICU's CaseMap::utf8ToUpper, which writes straight into a std::string
 * through a byte sink; failures are thrown as exceptions rather than returned as a Result.
 */
#include "app/commands/unicode_case.hpp"

#include <cstdint>
#include <stdexcept>
#include <string>

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/errorcode.h>
#include <unicode/stringpiece.h>

namespace tallyvane {

std::string to_upper_full(std::string_view text) {
    // ICU takes the length as int32_t, so longer text is refused before the cast would wrap.
    if (text.size() > static_cast<std::size_t>(INT32_MAX)) throw std::length_error("text too long to upper-case");
    std::string out;
    out.reserve(text.size());
    icu::StringByteSink<std::string> sink(&out);
    UErrorCode status = U_ZERO_ERROR;
    // "" is the root locale; a null locale would be the process's default.
    icu::CaseMap::utf8ToUpper("", 0, icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), sink, nullptr,
                              status);
    if (U_FAILURE(status)) throw std::runtime_error(std::string("upper-casing failed: ") + u_errorName(status));
    return out;
}

}  // namespace tallyvane
