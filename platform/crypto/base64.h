#pragma once
// Base64 text of binary data (standard alphabet, "=" padding).
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace qx::crypto {

enum class Base64Lines {
    None,      // one unbroken text
    Crlf64,    // lines of 64 characters, each (the last too) ended by CR LF
};

// Empty input gives an empty text in every form.
std::string base64Encode(const uint8_t* data, size_t size, Base64Lines lines = Base64Lines::None);

// Length of base64Encode's result, without encoding; for reserving buffers.
size_t base64EncodedLength(size_t size, Base64Lines lines = Base64Lines::None);

// Decodes standard Base64 into `out`, which is resized to the decoded length.
// Line breaks (CR and LF) anywhere are skipped; any other character outside the
// alphabet, padding other than one or two "=" at the very end, or a length that
// is not a whole number of four-character groups refuses the text: false, and
// `out` is left empty. An empty text decodes to no bytes.
bool base64Decode(std::string_view text, std::vector<uint8_t>& out);
bool base64Decode(std::u16string_view text, std::vector<uint8_t>& out);

}  // namespace qx::crypto
