// Identification steps of the library: choosing a device by name, the CPU
// version check, the chip's hardware device ID with the CPU choice, and the
// access signature that unlocks the chip's JTAG memory access.
#include "library/msp430.h"
#include "chip/signature_default.h"
#include "adapter/gen_jtag.h"
#include "diag/diagnostics.h"
#include "cpu/cpu_jtag.h"
#include <cstdlib>
#include <cstring>

constexpr uint32_t TRIAL_PATTERN    = 0xAAAA;
constexpr uint32_t NO_DATA_REGISTER = 0x5555;   // 0xAAAA through a 1-bit bypass
constexpr uint32_t CPU_VERSION_MIN = 2, CPU_VERSION_MAX = 6;
constexpr int      HW_ID_BYTES = 8;

// A chip whose ID reads "QR_KIV7T" is meant to be known by its first seven characters.
constexpr const char* SHORTENED_ID = "QR_KIV7T";

constexpr int32_t DEVICE_ZD6410Y = 1, DEVICE_ZD6410B = 2;

int32_t setIdent(const char* name) {
    for (int i = 0; i < DEVICE_TABLE_SIZE; i++) {
        const DeviceRecord* d = deviceRecordAt(i);
        if (!name || strcmp(name, d->name) != 0) continue;
        current_device     = d->deviceId;
        selected_cpu_index = d->cpuIndex;
        selectCPU();
        dbg_print(2, "setIdent: selected CPU is %s\n", d->name);
        return 0;
    }
    dbg_print(1, "ERROR: No matching device found !\n");
    return -1;
}

int32_t checkCpuVersion() {
    uint16_t was_chosen = cpu_chosen;
    gen_jtag_reset_tap();
    if (!cpu_chosen) selected_cpu_index = 0;
    selectCPU();
    uint32_t ir = IR_CPU_VERSION, version = TRIAL_PATTERN;
    if (IR_DR_trial(&ir, &version) != 0) return -1;
    if (version == NO_DATA_REGISTER || version < CPU_VERSION_MIN || version > CPU_VERSION_MAX) {
        dbg_print(1, "ERROR: Unsupported CPU version %d\n", int(version));
        return -1;
    }
    dbg_print(2, "Identified CPU version %d\n", int(version));
    cpu_chosen = was_chosen;
    return 0;
}

// Whether the CPU that the CPU-select mask addresses now answers with a
// supported CPU version: a chip without that CPU reads none.
static bool selectedCpuAnswers() {
    if (gen_jtag_instr(IR_CPU_VERSION) != JTAG_ID) return false;
    uint32_t version = gen_jtag_shift_DR(16, TRIAL_PATTERN);
    return version >= CPU_VERSION_MIN && version <= CPU_VERSION_MAX;
}

int32_t selectCpuIndex(uint16_t index) {
    uint16_t was_index = selected_cpu_index, was_chosen = cpu_chosen;
    selected_cpu_index = index;
    selectCPU();
    if (selectedCpuAnswers()) return 0;
    // The CPU chosen before stays chosen, on the chip as well.
    selected_cpu_index = was_index;
    selectCPU();
    cpu_chosen = was_chosen;
    return -1;
}

// Reads the eight ID bytes into id[0..7], low byte of each word first.
// false when the first word cannot be read at all.
static bool readHardwareId(uint8_t id[HW_ID_BYTES]) {
    for (int word = 0; word < HW_ID_BYTES / 2; word++) {
        uint32_t ir = IR_DEVICE_ID_0 + word, data = word == 0 ? TRIAL_PATTERN : 0;
        int      trial = IR_DR_trial(&ir, &data);
        // A first word that never came back, or came through a bypass, holds no ID.
        if (word == 0 && (trial != 0 || data == NO_DATA_REGISTER)) return false;
        id[2 * word]     = uint8_t(data);
        id[2 * word + 1] = uint8_t(data >> 8);
    }
    return true;
}

int32_t deviceIdentify() {
    uint8_t id[HW_ID_BYTES + 1] = {};
    if (!readHardwareId(id)) {
        dbg_print(1, "ERROR: deviceIdentify failed !\n");
        return 0;
    }
    if (memcmp(id, SHORTENED_ID, HW_ID_BYTES) == 0) id[7] = 0;
    for (int i = 0; i < HW_ID_BYTES; i++) dbg_print(4, "deviceIdentify HWdeviceID[%d] = 0x%02x\n", i, id[i]);
    const char* text = reinterpret_cast<const char*>(id);
    dbg_print(2, "deviceIdentify HWdeviceID = %s\n", text);
    int32_t position = 0;
    for (int i = 0; i < DEVICE_TABLE_SIZE; i++)
        if (strcmp(text, deviceRecordAt(i)->name) == 0) position = i;
    return position;
}

int32_t identifyDeviceAndCpu() {
    int32_t position = deviceIdentify();
    if (position == 0) return 0;
    // Every known chip has one CPU: it is chosen without a select shift.
    selected_cpu_index = 0;
    cpu_chosen         = 1;
    return deviceRecordAt(position)->deviceId;
}

// W0..W3 from SIGNATURE_6410B, or from the built-in default when it is not set.
static int32_t signatureWords(uint16_t words[4]) {
    const char* text = getenv("SIGNATURE_6410B");
    if (!text) return signatureTextToWords(DEFAULT_SIGNATURE_6410B, words);
    if (signatureTextToWords(text, words) != 0) {
        dbg_print(1, "ERROR: Invalid signature env variable content !\n");
        return -1;
    }
    return 0;
}

int32_t sendAccessSignature() {
    if (current_device != DEVICE_ZD6410Y && current_device != DEVICE_ZD6410B) return lib_ok();
    uint16_t words[4] = {0, 0, 0, 0};
    if (signatureWords(words) != 0) return -1;
    int32_t result = 0;
    // The words are a secret: the shift traces show them masked.
    gen_jtag_mask_data(1);
    for (uint32_t k = 0; k < 4; k++) {
        if (gen_jtag_instr(IR_SIGNATURE_0 + k) != JTAG_ID) {
            result = -1;
            break;
        }
        gen_jtag_shift_DR(16, words[k]);
    }
    gen_jtag_mask_data(0);
    if (result != 0) return -1;
    return lib_ok();
}
