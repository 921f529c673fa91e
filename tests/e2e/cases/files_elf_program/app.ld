/* Code at 0x8000 in main flash, the reset vector at 0xFFFE, data in RAM above
 * the flash routines' area. PHDRS keeps the ELF and program headers out of
 * every loadable segment: otherwise the linker may load them below the lowest
 * section, into RAM at 0x1000. */
ENTRY(start)
MEMORY {
  RAM    (rw) : ORIGIN = 0x1C00, LENGTH = 0x0400
  FLASH  (rx) : ORIGIN = 0x8000, LENGTH = 0x0200
  VECTOR (r)  : ORIGIN = 0xFFFE, LENGTH = 0x0002
}
PHDRS {
  code    PT_LOAD;
  data    PT_LOAD;
  bss     PT_LOAD;
  vectors PT_LOAD;
}
SECTIONS {
  .text  : { KEEP(*(.text.start)) *(.text*) *(.rodata*) } > FLASH :code
  .data  : { *(.data*) } > RAM AT > FLASH :data
  .bss   : { *(.bss*) *(COMMON) } > RAM :bss
  .reset : { KEEP(*(.reset)) } > VECTOR :vectors
}
