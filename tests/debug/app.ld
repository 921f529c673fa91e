/* Code in main flash from 0x8000, the reset vector at 0xFFFE, data in RAM.
 * PHDRS keeps the ELF and program headers out of every loadable segment. */
ENTRY(start)
MEMORY {
  RAM    (rw) : ORIGIN = 0x1C00, LENGTH = 0x0300
  FLASH  (rx) : ORIGIN = 0x8000, LENGTH = 0x0800
  VECTOR (r)  : ORIGIN = 0xFFFE, LENGTH = 0x0002
}
PHDRS {
  code    PT_LOAD;
  bss     PT_LOAD;
  vectors PT_LOAD;
}
SECTIONS {
  .text  : { KEEP(*(.text.start)) *(.text*) *(.rodata*) } > FLASH :code
  .bss   : { *(.bss*) *(COMMON) } > RAM :bss
  .reset : { KEEP(*(.reset)) } > VECTOR :vectors
}
