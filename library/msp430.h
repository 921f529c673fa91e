// The debug library: entries with the published MSP430 names and their common
// frame (call trace, parameter trace, last error, 0/-1 result), identification,
// memory access, flash funclets, erase and verification. The console and the
// file operations call it; it drives the chip through the CPU layer.
//
// Names that are fixed, and why. Scripts, logs and the tools that read them
// depend on these texts, so they stay exactly as they are:
//   - the entries MSP430_Initialize, _Open, _Close, _VCC, _Reset, _Identify,
//     _Device, _Memory, _MemoryAccess, _Erase, _VerifyMem, _Error_String:
//     callers know the library by these names and their 0 / -1 results;
//   - the call traces "Function _Name@N called" (N the bytes of the arguments)
//     and the parameter traces: transcripts and production logs are compared
//     line by line;
//   - the error numbers and texts of MSP430_Error_String and "RET_ERR(n)";
//   - in the adapter layer, the link log's file name "korjtaginterface.log",
//     its texts, and the driver prefixes the traces print (atm_jtag_,
//     gen_jtag_, pp_jtag_): they appear in link logs and transcripts.
// Everything else, and all new internal code, takes the project's own plain
// names (for example forEachAreaPiece, readNeighbourBytes, lib_cpu_result).
#pragma once
#include <cstdint>
#include "cpu/devices.h"   // the device database, shown to the layers above

// ---- error numbers ------------------------------------------------------------
enum {
    ERR_NONE           = 0,
    ERR_INITIALIZE     = 1,
    ERR_CLOSE          = 2,
    ERR_PARAMETER      = 3,
    ERR_NO_DEVICE      = 4,
    ERR_UNKNOWN_DEVICE = 5,
    ERR_READ_MEMORY    = 6,
    ERR_WRITE_MEMORY   = 7,
    ERR_RESET          = 11,
    ERR_RUN            = 17,
    ERR_EEM_OPEN       = 19,
    ERR_FILE_OPEN      = 23,
    ERR_FILE_TYPE      = 24,
    ERR_FILE_END       = 25,
    ERR_FILE_IO        = 26,
    ERR_FILE_DATA      = 27,
    ERR_VERIFY         = 28,
    ERR_HEX_FILE       = 31,
    ERR_INVALID_NUMBER = 33
};
constexpr int ERROR_TEXT_COUNT = 34;

extern int32_t last_error;     // number of the last error; 0 after a successful call
extern int32_t library_open;   // set by MSP430_Open, cleared by MSP430_Close

// Text of an error number; "Invalid error number" outside 0..32.
const char* MSP430_Error_String(int32_t number);

// ---- frame helpers ------------------------------------------------------------
void lib_trace_call(const char* traced_name);                                         // level 3
void lib_trace_param(const char* traced_name, const char* param, uint32_t value);     // level 4, 0x%08x
void lib_trace_param16(const char* traced_name, const char* param, uint32_t value);   // level 4, 0x%04x
int  lib_fail(int32_t error);   // last error = error, "RET_ERR(%d)\n" at level 1, returns -1
int  lib_ok();                  // last error = 0, returns 0
// Records the result of a CPU-layer call: CPU_EEM_REFUSED becomes lib_fail(ERR_EEM_OPEN)
// and -1; any other result passes unchanged.
int lib_cpu_result(int result);

// ---- connection ---------------------------------------------------------------
int32_t MSP430_Initialize(const char* port, int32_t* version);
int32_t MSP430_Open();
int32_t MSP430_Close();
int32_t MSP430_VCC(int32_t voltage);
int32_t accessRegisterBuffer(uint32_t* array, uint16_t mask, int32_t rw);   // RW_READ / RW_WRITE

// ---- identification -----------------------------------------------------------
int32_t setIdent(const char* name);
// Makes CPU `index` the one all JTAG work addresses, chosen for good (the next
// identification keeps it), and selects it on the chip. 0; -1 when that CPU
// does not answer with a supported CPU version (no such CPU on the chip), and
// the CPU chosen before stays chosen.
int32_t selectCpuIndex(uint16_t index);
int32_t checkCpuVersion();
int32_t deviceIdentify();
int32_t identifyDeviceAndCpu();
int     hexDigitValue(char c);               // 0..15 for a hex digit (either case), else -1
int32_t isSignatureText(const char* text);   // 0 when exactly 16 hex digits, else -1
// Reads a signature text (optional "0x", 16 hex digits, most significant word
// first, at most 18 characters looked at) into words[0] = W0 .. words[3] = W3. 0 / -1.
int32_t signatureTextToWords(const char* text, uint16_t words[4]);
int32_t sendAccessSignature();

// ---- reset and identification calls ---------------------------------------------
constexpr int IDENT_RECORD_SIZE = 80;
int32_t       MSP430_Reset(int32_t method, int32_t execute, int32_t releaseJTAG);
int32_t       MSP430_Identify(uint8_t* buffer, int32_t count, int32_t setId);
int32_t       MSP430_Device(int32_t localDeviceId, uint8_t* buffer, int32_t count);
// True once an identification found the chip's memory port locked (the chip
// refused the access signature: its memory reads as zeros and takes no
// writes), until an identification succeeds.
bool memoryPortLocked();

// ---- memory access ---------------------------------------------------------------
constexpr uint16_t FLASH_MODE_REGISTER = 0x01C4;
constexpr int32_t  RW_READ = 1, RW_WRITE = 0;   // the `rw` of the memory and register-buffer calls
int32_t            MSP430_Memory(int32_t address, uint8_t* buffer, int32_t count, int32_t rw);
int32_t            MSP430_MemoryAccess(int32_t address, int32_t count, uint8_t* buffer, int32_t rw);
int32_t            devicePreMemAccess(int32_t address, int32_t count, int32_t rw);
int32_t            devicePostMemAccess(int32_t address, int32_t count, int32_t rw);
void               memoryStatusInit();
// Bytes from `address` up to the next boundary of a memory area of the current
// device, at most `count`: a request is moved piece by piece, each inside one area.
uint32_t areaPieceLength(uint32_t address, uint32_t count);
// Runs `step` on each piece of the request in order: its address, its length
// (areaPieceLength), its offset into the request and `context`. A request of
// 0 bytes is one empty piece. Stops at the first non-zero result and returns
// it; 0 when every piece gave 0.
typedef int32_t (*AreaPieceStep)(uint32_t address, uint32_t count, uint32_t offset, const void* context);
int32_t forEachAreaPiece(uint32_t address, uint32_t count, AreaPieceStep step, const void* context);
// The read extendBuffer makes in the middle of a flash write: pieces as a read
// by MSP430_Memory, with its call trace, but without the entry's checks and
// outcome (the write's own call reports). 0 / -1 (error recorded).
int32_t readNeighbourBytes(uint16_t address, uint8_t* buffer, uint32_t count);

// ---- flash funclets --------------------------------------------------------------
int32_t executeCode(uint16_t sizeWords, const uint16_t* image);
// executeCode for a run that takes at least `expectedUs` on the target (the
// first poll waits that long), with its result (R15) read in the batch that
// synchronises the CPU after the halt.
int32_t executeCodeResult(uint16_t sizeWords, const uint16_t* image, uint32_t expectedUs, uint16_t* result);
// The same, for the signature image: its two results, R15 and R14.
int32_t executeCodeResults(uint16_t sizeWords, const uint16_t* image, uint32_t expectedUs, uint16_t* r15,
                           uint16_t* r14);
// The run time executeCodeResult expects of the PSA funclet over `words` words.
uint32_t funcletPsaRunUs(uint32_t words);
int32_t  funcletErase(int32_t type, uint16_t address, uint32_t count);
int32_t  funcletProgram(uint16_t address, const uint8_t* data, uint32_t count);
// True when `pc` is where the tool leaves the CPU in RAM: the self-loop a
// reset parks it on (the start of RAM) or the final jump-to-self of the last
// flash routine run. A program resumed there spins for ever.
bool cpuInToolRoutine(uint16_t pc);
int32_t funcletProgramPart(uint16_t address, const uint16_t* data, uint32_t words, uint16_t* image, uint32_t codeWords);
// Widens data to the access width; returns `data` itself for width 1, a new
// buffer (caller frees with free()) otherwise, or null when memory runs out.
uint8_t* extendBuffer(int width, uint16_t* address, const uint8_t* data, uint32_t* count);
uint16_t funcletTimingClass();
// How funcletProgram splits `allWords` words at `address` with programming blocks
// of `blockWords` words: up to the first block boundary, whole blocks, the rest.
struct ProgramSplit {
    uint32_t startWords, dataWords, endWords;
};
ProgramSplit funcletProgramSplit(uint16_t address, uint32_t allWords, uint32_t blockWords);
// Data words one program run carries behind `codeWords` of code in a RAM of
// `ramBytes`, with programming blocks of `blockWords` words.
uint32_t funcletRunDataWords(uint32_t ramBytes, uint32_t codeWords, uint32_t blockWords);
// The range to which extendBuffer widens `count` bytes at `address` for an
// access width: the aligned start, the leading pad read from the target, the total.
struct WidenedRange {
    uint16_t address;
    uint32_t pad;
    uint32_t total;
};
WidenedRange widenedRange(int width, uint16_t address, uint32_t count);

// ---- erase and verification ------------------------------------------------------
constexpr int32_t ERASE_MAIN_PAGE = 0, ERASE_MAIN = 1, ERASE_INFO_PAGE = 3;   // erase types
int32_t           MSP430_Erase(int32_t type, int32_t address, int32_t count);
int32_t           MSP430_VerifyMem(int32_t startAddr, int32_t length, const uint8_t* data);
int32_t           VerifyPSA(int32_t length, int32_t startAddr, const uint8_t* data);
// The host's PSA of `words` little-endian words starting at bus address `busAddress`.
uint16_t psaReference(uint16_t busAddress, const uint8_t* data, uint32_t words);
// The second signature: the same steps over the words from the last to the first.
uint16_t psaReverseReference(uint16_t busAddress, const uint8_t* data, uint32_t words);
