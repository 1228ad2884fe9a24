ENTRY(_start)
SECTIONS
{
  . = 0x30000000;
  .text : { *(.text*) }
  /* Data on its own page: qemu would treat stores beside code as self-modifying code. */
  . = 0x30010000;
  .data : { *(.data*) }
}
