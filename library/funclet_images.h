// The three funclet images (erase, program, PSA) the library downloads into
// target RAM, and the per-device funclet tables. Images are stored as the
// little-endian words the target receives; w0..w2 hold offsets from the RAM
// start, the header words from w3 on are 0 and are filled in by the host.
#pragma once
#include <cstdint>

// Header words of every image.
constexpr int FUNCLET_LOAD         = 0;   // w0 load address
constexpr int FUNCLET_ENTRY        = 1;   // w1 first instruction after the header
constexpr int FUNCLET_HALT         = 2;   // w2 address of the final jump-to-self
constexpr int FUNCLET_COMMAND      = 3;   // w3 flash command, or the PSA polynomial
constexpr int FUNCLET_ADDRESS      = 4;   // w4 target bus address
constexpr int FUNCLET_COUNT        = 5;   // w5 count in words
constexpr int FUNCLET_TIMING       = 6;   // w6 timing class (erase and program)
constexpr int FUNCLET_FILL         = 7;   // w7 fill word (erase)
constexpr int FUNCLET_HEADER_WORDS = 8;   // the longest header (erase)

constexpr uint32_t ERASE_IMAGE_WORDS   = 119;
constexpr uint32_t PROGRAM_IMAGE_WORDS = 157;
constexpr uint32_t PSA_IMAGE_WORDS     = 34;

extern const uint16_t erase_image[ERASE_IMAGE_WORDS];
extern const uint16_t program_image[PROGRAM_IMAGE_WORDS];
extern const uint16_t psa_image[PSA_IMAGE_WORDS];

// The erase and program images of a device, with their size in bytes; null
// (size 0) when the device has none. The PSA image serves every device.
const uint16_t* eraseFunclet(int32_t deviceId, uint32_t* sizeBytes);
const uint16_t* programFunclet(int32_t deviceId, uint32_t* sizeBytes);

// A heap copy of an image with w0..w2 moved to the current device's RAM start,
// ready for its header to be filled in; null when memory runs out. The caller
// frees it with free(). (funclets.cpp)
uint16_t* preparedImage(const uint16_t* image, uint32_t words);
