// Reading a property value and storing an answer through the host's untyped
// pointers, without assuming their alignment.
#ifndef TGAWR_VALUE_SLOT_H
#define TGAWR_VALUE_SLOT_H

#include <cstring>

namespace tgawr {

template <typename T>
T readValue(const void* value) {
    T result;
    std::memcpy(&result, value, sizeof result);
    return result;
}

template <typename T>
void storeInSlot(void* out, T value) {
    std::memcpy(out, &value, sizeof value);
}

}  // namespace tgawr

#endif
