/* Memory image: the start-up region in on-chip RAM at 0, code and constants in SDRAM from
   0x30000000, read-write and zero-initialised data from 0x31000000 up to the mode stacks.
   The start-up code gets the region boundaries from the symbols defined here. */
ENTRY(_start)

MEMORY
{
  ONCHIP (rwx) : ORIGIN = 0x00000000, LENGTH = 4K
  SDRAM_CODE (rx) : ORIGIN = 0x30000000, LENGTH = 16M
  SDRAM_DATA (rw) : ORIGIN = 0x31000000, LENGTH = 0x32FF4800 - 0x31000000
}

SECTIONS
{
  .startup : { KEEP(*(.startup)) } > ONCHIP

  /* What --gc-sections dropped from this image on a first link, kept apart and not loaded
     so that its debug information does not claim address 0 (cmake/DiscardedSections.cmake).
     It comes before .text so that its sections are not placed there. */
  INCLUDE discarded.ld

  /* OS_TaskEntry, where tasks' backtraces end: debug information only, never loaded, at
     the address OS_TASK_OUTERMOST names (port/task_entry.h, which the port exports). */
  .task_entry OS_TaskEntryAddress (INFO) : { KEEP(*(.task_entry)) }
  ASSERT(SIZEOF(.startup) <= OS_TaskEntryAddress, "the start-up code reaches OS_TaskEntry's address")

  .text :
  {
    *(.text .text.*)
    *(.rodata .rodata.*)
    *(.glue_7 .glue_7t .vfp11_veneer .v4_bx)
    . = ALIGN(4);
  } > SDRAM_CODE

  .ARM.exidx : { *(.ARM.exidx* .gnu.linkonce.armexidx.*) } > SDRAM_CODE
  .ARM.extab : { *(.ARM.extab* .gnu.linkonce.armextab.*) } > SDRAM_CODE

  /* Constructors would need a run-time call the start-up code does not make. */
  .init_array : { KEEP(*(.init_array*)) KEEP(*(.ctors*)) } > SDRAM_CODE
  ASSERT(SIZEOF(.init_array) == 0, "static constructors are not supported: nothing runs them")

  . = ALIGN(4);
  __code_end = .;       /* where the initial values of read-write data are stored */

  .data : AT(__code_end)
  {
    __data_start = .;
    *(.data .data.*)
    . = ALIGN(4);
  } > SDRAM_DATA

  .bss (NOLOAD) :
  {
    __bss_start = .;
    *(.bss .bss.* COMMON)
    . = ALIGN(4);
    __bss_end = .;
  } > SDRAM_DATA
}
