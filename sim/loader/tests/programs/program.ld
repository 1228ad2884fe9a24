ENTRY(_start)
SECTIONS
{
  .vectors 0x00000000 : { *(.vectors) }
  .text 0x30000000 : { *(.text*) *(.rodata*) }
  .bss 0x31000000 (NOLOAD) : { __bss_start = .; *(.bss*) *(COMMON) . = ALIGN(4); __bss_end = .; }
}
