#pragma once
// Base64 text of binary data (standard alphabet, "=" padding).
#include <cstddef>
#include <cstdint>
#include <string>

namespace qx::crypto {

enum class Base64Lines {
    None,      // one unbroken text
    Crlf64,    // lines of 64 characters, each (the last too) ended by CR LF
};

// Empty input gives an empty text in every form.
std::string base64Encode(const uint8_t* data, size_t size, Base64Lines lines = Base64Lines::None);

// Length of base64Encode's result, without encoding; for reserving buffers.
size_t base64EncodedLength(size_t size, Base64Lines lines = Base64Lines::None);

}  // namespace qx::crypto
