/*
 * Both functions end in unifyWhole(), one with all input as text, the other with what partsOf()
 * returns.
 */
#include "dedup/LineBreaks.h"

#include "dedup/detail/Unify.h"

namespace dedup {

std::string unifyLineBreaksBytes(std::string_view input) {
    detail::FileParts bytes;
    bytes.text = input;
    return detail::unifyWhole(bytes);
}

std::string unifyLineBreaksText(std::string_view file) {
    return detail::unifyWhole(detail::partsOf(file));
}

}  // namespace dedup
