// A growable text buffer over malloc, for a program without the C++
// runtime.  Failing to grow marks it, and it then keeps what it had.
#pragma once

#include <stdlib.h>
#include <string.h>

namespace hdrtweak {

class TextBuffer {
public:
    TextBuffer() = default;
    TextBuffer(const TextBuffer &) = delete;
    TextBuffer &operator=(const TextBuffer &) = delete;
    ~TextBuffer() { free(data_); }

    void clear()
    {
        length_ = 0;
        if (data_ != nullptr)
            data_[0] = '\0';
    }

    void append(const char *text, size_t length)
    {
        if (length_ + length + 1 > capacity_) {
            size_t larger = (length_ + length + 1) * 2;
            char *grown = static_cast<char *>(realloc(data_, larger));
            if (grown == nullptr) {
                out_of_memory_ = true;
                return;
            }
            data_ = grown;
            capacity_ = larger;
        }
        memcpy(data_ + length_, text, length);
        length_ += length;
        data_[length_] = '\0';
    }

    void append(const char *text) { append(text, strlen(text)); }
    void append(char c) { append(&c, 1); }

    const char *text() const { return data_ != nullptr ? data_ : ""; }
    size_t length() const { return length_; }
    bool out_of_memory() const { return out_of_memory_; }

private:
    char *data_ = nullptr;
    size_t length_ = 0;
    size_t capacity_ = 0;
    bool out_of_memory_ = false;
};

} // namespace hdrtweak
