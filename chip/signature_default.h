// The built-in default of the access signature that unlocks the chip's memory
// port: the value used when SIGNATURE_6410B is not set. The bundled simulator
// requires the same value unless told otherwise. Written most significant word
// first, as SIGNATURE_6410B is; it is a secret and is never printed.
#pragma once

constexpr const char* DEFAULT_SIGNATURE_6410B = "C3A55A3C96E10F78";
