// Erase and verification: MSP430_Erase by the erase funclet, and
// MSP430_VerifyMem by two signatures that the signature funclet computes on
// the target in one run and psaReference and psaReverseReference compute on
// the host from the expected bytes.
#include <cstdlib>
#include <cstring>
#include "library/msp430.h"
#include "library/funclet_images.h"
#include "diag/diagnostics.h"
#include "diag/progress.h"
#include "cpu/cpu_jtag.h"

constexpr int32_t  ERASE_NONE = 0, ERASE_FUNCLET = 1;
constexpr int32_t  VERIFY_NONE = 0, VERIFY_PSA = 1;
constexpr uint16_t PSA_POLYNOMIAL    = 0x0805;
constexpr uint32_t ADDRESS_SPACE_END = 0x10000;

// ---- erase --------------------------------------------------------------------------

static const char* arrayName(int32_t type) { return type == ERASE_INFO_PAGE ? "information flash" : "main flash"; }

// The start of the page that holds `address`: the chip erases that page
// whatever address inside it is given, and the blank check after the erase
// must cover the page that was erased, not a page length from the address.
static uint16_t pageStartOf(uint16_t address, uint16_t page) {
    const sMemArea* at = sMemAreaPointerByArea(address, 1);
    if (at->eraseMethod == ERASE_NONE || page <= 1) return address;
    return uint16_t(at->start + (address - at->start) / page * page);
}

// The erase types name the flash array they erase. A page address in the
// other array, or a page that runs over the end of its array, would make the
// funclet erase a page of the wrong array or the look-up skip the erase while
// reporting success; such a request is refused with its reason, as is a page
// address outside every flash array.
static int eraseOutsideItsArray(int32_t type, uint16_t address, uint16_t count) {
    const sMemArea* at = sMemAreaPointerByArea(address, 1);
    if (type != ERASE_MAIN && at->eraseMethod == ERASE_NONE) {
        // RAM or no memory at all: there is nothing to erase, and a PASS would lie.
        dbg_print(1, "ERROR: Address 0x%04x is in no flash array (%s) !\n", address, at->areaName);
        return 1;
    }
    if (at->eraseMethod == ERASE_NONE) return 0;
    int32_t kind = type == ERASE_INFO_PAGE ? AREA_KIND_INFO : AREA_KIND_MAIN;
    if (at->areaKind != kind) {
        dbg_print(1, "ERROR: 0x%04x is not a page of the %s (it is in %s) !\n", address, arrayName(type), at->areaName);
        return 1;
    }
    uint16_t page = pageStartOf(address, count);
    if (sMemAreaPointerByArea(page, count) != at) {
        dbg_print(1, "ERROR: The page at 0x%04x runs past the end of the %s !\n", page, arrayName(type));
        return 1;
    }
    return 0;
}

int32_t MSP430_Erase(int32_t type, int32_t address, int32_t count) {
    const char* name = "_MSP430_Erase@12";
    uint16_t    a = uint16_t(address & 0xFFFE), n = uint16_t(count & 0xFFFE);
    lib_trace_call(name);
    lib_trace_param(name, "type", uint32_t(type));
    lib_trace_param(name, "address", a);
    lib_trace_param(name, "count", n);
    if (current_device == 0) return lib_fail(ERR_UNKNOWN_DEVICE);
    if (type == ERASE_MAIN) {
        const sMemArea* main = sMemAreaPointerByType(AREA_TYPE_MAIN);
        a                    = main->start;
        n                    = main->size;
    } else if (type == ERASE_MAIN_PAGE || type == ERASE_INFO_PAGE) {
        n = pageSizeOfType(type == ERASE_MAIN_PAGE ? AREA_TYPE_MAIN : AREA_TYPE_INFO);
    } else {
        return lib_fail(ERR_PARAMETER);
    }
    if (eraseOutsideItsArray(type, a, n)) return lib_fail(ERR_PARAMETER);
    if (type != ERASE_MAIN) a = pageStartOf(a, n);
    sMemAreaPointerByArea(a, n);   // traced look-up before the erase
    last_error = ERR_NONE;

    const sMemArea* area = sMemAreaPointerByArea(a, n);
    if (area->eraseMethod == ERASE_FUNCLET) {
        // The funclet's own message is the report; no error number is added.
        if (int32_t r = funcletErase(type, a, n)) return r;
    }
    sMemAreaPointerByArea(a, n);   // traced look-up after the erase
    return lib_ok();
}

// ---- PSA ------------------------------------------------------------------------------

static uint16_t psaStep(uint16_t psa, const uint8_t* word) {
    if (psa & 0x8000)
        psa = uint16_t(((psa ^ PSA_POLYNOMIAL) << 1) | 1);
    else
        psa = uint16_t(psa << 1);
    return uint16_t(psa ^ (word[0] | word[1] << 8));
}

uint16_t psaReference(uint16_t busAddress, const uint8_t* data, uint32_t words) {
    uint16_t psa = uint16_t(busAddress - 2);
    for (uint32_t w = 0; w < words; ++w) psa = psaStep(psa, data + 2 * w);
    return psa;
}

uint16_t psaReverseReference(uint16_t busAddress, const uint8_t* data, uint32_t words) {
    uint16_t psa = uint16_t(busAddress - 2);
    for (uint32_t w = words; w > 0; --w) psa = psaStep(psa, data + 2 * (w - 1));
    return psa;
}

// The signature works on whole words. A range with an odd start or end is
// widened to whole words, the extra byte taken from the target, so that every
// byte of the range is covered and the target's words line up with the data.
// Returns the widened copy (caller frees) or null when a read or malloc fails.
static uint8_t* wordAlignedReference(uint16_t* start, uint32_t* length, const uint8_t* data) {
    uint16_t first = uint16_t(*start & 0xFFFE);
    uint32_t end = uint32_t(*start) + *length, total = ((end + 1) & ~1u) - first;
    uint8_t* copy = static_cast<uint8_t*>(malloc(total));
    if (!copy) return nullptr;
    int failed = 0;
    if (*start & 1) failed |= directRead(first, 1, copy) != 0;
    if (end & 1) failed |= directRead(uint16_t(end), 1, copy + total - 1) != 0;
    memcpy(copy + (*start - first), data, *length);
    if (failed) {
        free(copy);
        return nullptr;
    }
    *start  = first;
    *length = total;
    return copy;
}

// Both signatures in one run of the signature funclet: the PSA (R15) and the
// second one, over the words from the last to the first (R14).
static int psaOnTarget(uint16_t busAddress, uint32_t words, uint16_t* signature, uint16_t* second) {
    uint16_t* image = preparedImage(psa_image, PSA_IMAGE_WORDS);
    if (!image) return -1;
    image[FUNCLET_COMMAND] = PSA_POLYNOMIAL;
    image[FUNCLET_ADDRESS] = busAddress;
    image[FUNCLET_COUNT]   = uint16_t(words);
    int r = executeCodeResults(PSA_IMAGE_WORDS, image, funcletPsaRunUs(words), signature, second);
    free(image);
    if (r != 0) {
        dbg_print(1, "VerifyPSA: executeCode error !\n");
        return -1;
    }
    return 0;
}

int32_t VerifyPSA(int32_t length, int32_t startAddr, const uint8_t* data) {
    lib_trace_call("_VerifyPSA");
    lib_trace_param16("_VerifyPSA", "address", uint32_t(startAddr));
    lib_trace_param16("_VerifyPSA", "bytes", uint32_t(length));
    if (!data || length < 0) return -1;
    uint16_t start   = uint16_t(startAddr);
    uint32_t bytes   = uint32_t(length);
    uint8_t* aligned = nullptr;
    if (bytes > 0 && ((start | (start + bytes)) & 1)) {
        aligned = wordAlignedReference(&start, &bytes, data);
        if (!aligned) return -1;
        data = aligned;
    }
    uint16_t bus   = busAddressOf(start);
    uint32_t words = bytes / 2;
    uint16_t hw = 0, hw2 = 0;
    int      r    = psaOnTarget(bus, words, &hw, &hw2);
    uint16_t ref  = psaReference(bus, data, words);
    uint16_t ref2 = psaReverseReference(bus, data, words);
    free(aligned);
    if (r != 0) return -1;
    if (hw != ref) {
        dbg_print(1, "VerifyPSA: PSA mismatch (HW: 0x%04x != REF: 0x%04x) !\n", unsigned(hw), unsigned(ref));
        return -1;
    }
    if (hw2 != ref2) {   // errors that cancel in the PSA, such as d in one word and d << 1 in the next
        dbg_print(1, "VerifyPSA: second signature mismatch (HW: 0x%04x != REF: 0x%04x) !\n", unsigned(hw2),
                  unsigned(ref2));
        return -1;
    }
    dbg_print(3, "VerifyPSA: successful (HW: 0x%04x == REF: 0x%04x)\n", unsigned(hw), unsigned(ref));
    progress_add(PROGRESS_VERIFY, uint32_t(length));
    return 0;
}

// ---- verification -----------------------------------------------------------------------

// An area without a signature method (RAM) is read back and compared byte
// by byte; the first byte that differs is named. The peripheral space (no
// area) is not: its registers do not read back what was written to them.
constexpr uint32_t READ_BACK_CHUNK = 0x8000;

static int32_t compareReadBack(const sMemArea* area, uint32_t start, uint32_t length, const uint8_t* data) {
    uint8_t* read = static_cast<uint8_t*>(malloc(length < READ_BACK_CHUNK ? length + 1 : READ_BACK_CHUNK));
    if (!read) return lib_fail(ERR_VERIFY);
    int32_t result = lib_ok();
    for (uint32_t done = 0; done < length && result == 0;) {
        uint32_t n = length - done < READ_BACK_CHUNK ? length - done : READ_BACK_CHUNK;
        if (directRead(uint16_t(start + done), uint16_t(n), read) != 0) {
            dbg_print(1, "MSP430_VerifyMem: read back failed !\n");
            result = lib_fail(ERR_VERIFY);
        }
        for (uint32_t i = 0; i < n && result == 0; ++i)
            if (read[i] != data[done + i]) {
                dbg_print(1, "MSP430_VerifyMem: %s differs at 0x%04x (0x%02x read, 0x%02x expected) !\n",
                          area->areaName, unsigned(start + done + i), unsigned(read[i]), unsigned(data[done + i]));
                result = lib_fail(ERR_VERIFY);
            }
        done += n;
    }
    free(read);
    if (result == 0) progress_add(PROGRESS_VERIFY, length);
    return result;
}

static int32_t compareArea(uint32_t start, uint32_t length, const uint8_t* data) {
    const sMemArea* area = sMemAreaPointerByArea(start, length);
    if (area->verifyMethod == VERIFY_NONE)
        return isDefaultArea(area) ? lib_ok() : compareReadBack(area, start, length, data);
    if (area->verifyMethod == VERIFY_PSA) {
        dbg_print(2, "MSP430_VerifyMem: calling VerifyPSA ...\n");
        if (VerifyPSA(int32_t(length), int32_t(start), data) == 0) return lib_ok();
    }
    dbg_print(1, "MSP430_Memory: VerifyPSA failed !\n");
    return lib_fail(ERR_VERIFY);
}

// One piece of a verification; the FLASH mode goes back to the main array
// whatever the outcome.
static int32_t verifyPiece(uint32_t address, uint32_t count, uint32_t offset, const void* data) {
    devicePreMemAccess(int32_t(address), int32_t(count), RW_READ);
    int32_t v = compareArea(address, count, static_cast<const uint8_t*>(data) + offset);
    devicePostMemAccess(int32_t(address), int32_t(count), RW_READ);
    return v;
}

int32_t MSP430_VerifyMem(int32_t startAddr, int32_t length, const uint8_t* data) {
    const char* name = "_MSP430_VerifyMem@12";
    lib_trace_call(name);
    lib_trace_param(name, "StartAddr", uint32_t(startAddr));
    lib_trace_param(name, "Length", uint32_t(length));
    if (current_device == 0) return lib_fail(ERR_UNKNOWN_DEVICE);
    if (startAddr < 0 || length < 0 || int64_t(startAddr) + length > int64_t(ADDRESS_SPACE_END) || !data)
        return lib_fail(ERR_PARAMETER);

    // Piece by piece, each inside one area, as MSP430_Memory moves them.
    return forEachAreaPiece(uint32_t(startAddr), uint32_t(length), verifyPiece, data);
}
