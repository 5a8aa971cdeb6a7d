// Warnings about what a user typed for a keyword or a value: said on
// standard error, the run going on.
#pragma once

#include "card.h"
#include "shared_parts.h"

namespace hdrtweak {

// "warning: field ... has more than 8 characters; ... is matched".
void warn_field_cut(const char *field, const char *key);

// A string card's new value is quoted by hdrtweak: quotes given as well
// become part of the string, which the user hears of.  `replacement` is the
// card as rebuilt.
void warn_if_quoted_twice(const ParsedCard &parsed, const char *new_value,
                          const char *replacement);

} // namespace hdrtweak
