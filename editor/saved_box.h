// The screen under a pop-up box: saved before the box is drawn, put back
// when it closes.
#pragma once

#include <cstdint>
#include <cstdlib>

#include "screen/regions.h"

class SavedBox {
public:
    // When no buffer can be had, nothing is saved and saved() is false: the
    // caller then draws nothing, since nothing could be put back.
    SavedBox(uint8_t x1, uint8_t y1, uint8_t x2, uint8_t y2) : buffer_(alloc_region(nullptr)) {
        if (buffer_ != nullptr) save_region(buffer_, x1, y1, x2, y2);
    }
    // Releases the buffer also when the run ends from inside the box; the
    // screen is not put back then.
    ~SavedBox() { std::free(buffer_); }
    SavedBox(const SavedBox&) = delete;
    SavedBox& operator=(const SavedBox&) = delete;

    bool saved() const { return buffer_ != nullptr; }
    void restore() const {
        if (buffer_ != nullptr) restore_region(buffer_);
    }

private:
    RegionBuffer* buffer_;
};
