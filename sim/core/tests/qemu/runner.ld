/* Fixed addresses, shared with the simulator side of the differential test. */
ENTRY(_start)
SECTIONS
{
  . = 0x30100000;
  .text : { *(.text.runner) }
  . = 0x30200000;
  .slot : { *(.slot) }
  . = 0x30300000;
  .bss : { *(.bss.window) }
}
