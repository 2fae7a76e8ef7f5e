#pragma once

#include "dedup/LineKey.h"
#include "dedup/TextForm.h"
#include "dedup/detail/TableSlot.h"

namespace platform {
class CharCounter;
class TextDecoder;
}  // namespace platform

namespace dedup::detail {

// What a run reads its lines by: the form of its text, how lines end in it and are written, and
// the key that tells repeats (none for the exact rule).
struct LineRules {
    TextForm form = TextForm::Bytes;
    LineEnd lineEnd = LineEnd::CrLf;
    bool loneCr = false;  // a lone CR ends a line too
    KeyOptions key;
    const platform::TextDecoder* decoder = nullptr;  // for keys without a byte-order mark
    const platform::CharCounter* counter = nullptr;  // for the limit without a byte-order mark

    bool keyed() const { return !key.exact(); }
    KeptBreak lineBreak() const { return KeptBreak(form, lineEnd); }
};

}  // namespace dedup::detail
