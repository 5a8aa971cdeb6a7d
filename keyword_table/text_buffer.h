// A growable text buffer for a program without the C++ runtime: the
// growable text of text.h behind a small class.  Failing
// to grow marks it, and it then keeps what it had.
#pragma once

#include "text.h"

#include <stdlib.h>
#include <string.h>

namespace fitstools {

class TextBuffer {
public:
    TextBuffer() = default;
    TextBuffer(const TextBuffer &) = delete;
    TextBuffer &operator=(const TextBuffer &) = delete;
    ~TextBuffer() { free(text_.bytes); }

    void clear()
    {
        text_.length = 0;
        if (text_.bytes != nullptr)
            text_.bytes[0] = '\0';
    }

    void append(const char *text, size_t length) { text_buffer_add(&text_, text, length); }
    void append(const char *text) { append(text, strlen(text)); }
    void append(char c) { append(&c, 1); }

    const char *text() const { return text_.bytes != nullptr ? text_.bytes : ""; }
    size_t length() const { return text_.length; }
    bool out_of_memory() const { return text_.failed != 0; }

private:
    struct text_buffer text_ = {nullptr, 0, 0, 0};
};

} // namespace fitstools
