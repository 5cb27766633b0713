# Boot code of the test cartridge. The core copies cartridge bytes 0x40-0xFFF into the
# RSP's DMEM and jumps to 0xA4000040, so this runs from DMEM: position-independent, no
# stack, uncached addresses only.
#
# It copies the data (RDP command lists and a texture) from the cartridge into RDRAM,
# sets the VI for a 320 x 240 16-bit picture, then forever: hands one list to the RDP
# through DPC_START/DPC_END, waits until the list's full sync has raised the DP
# interrupt in MI_INTR, acknowledges it, shows the framebuffer the list drew and waits
# for the next vertical blank, as a game does. Without the DP interrupt it never shows a
# second picture. A still cartridge (the table's still word not 0) shows the first
# framebuffer from the start, hands over one list that draws into it and then only
# acknowledges vertical blanks: a picture drawn once and never flipped.

        .set    noreorder
        .set    noat
        .text
        .globl  _start
_start:
        lui     $s0, 0xB000             # data table in the cartridge, uncached
        ori     $s0, $s0, 0x1000
        lw      $t1, 0($s0)             # bytes of data
        lui     $t2, 0xB000             # source: cartridge 0x1020
        ori     $t2, $t2, 0x1020
        lui     $t3, 0xA010             # destination: RDRAM 0x100000, uncached
        blez    $t1, vi
        nop
copy:
        lw      $t4, 0($t2)
        addiu   $t2, $t2, 4
        sw      $t4, 0($t3)
        addiu   $t1, $t1, -4
        bgtz    $t1, copy
        addiu   $t3, $t3, 4

vi:
        lui     $t0, 0xA440             # VI registers
        lw      $s2, 28($s0)            # still: one list into the shown buffer, no flip
        lw      $t1, 24($s0)            # the second framebuffer is shown first
        beq     $s2, $zero, shown
        nop
        lw      $t1, 20($s0)            # still: the first, which the first list draws
shown:
        sw      $t1, 0x04($t0)          # VI_ORIGIN
        ori     $t1, $zero, 320
        sw      $t1, 0x08($t0)          # VI_WIDTH
        ori     $t1, $zero, 0x200
        sw      $t1, 0x0C($t0)          # VI_INTR
        lui     $t1, 0x03E5
        ori     $t1, $t1, 0x2239
        sw      $t1, 0x14($t0)          # VI_BURST
        ori     $t1, $zero, 0x20D
        sw      $t1, 0x18($t0)          # VI_V_SYNC: 525 lines
        ori     $t1, $zero, 0x0C15
        sw      $t1, 0x1C($t0)          # VI_H_SYNC
        lui     $t1, 0x0C15
        ori     $t1, $t1, 0x0C15
        sw      $t1, 0x20($t0)          # VI_LEAP
        lui     $t1, 0x006C
        ori     $t1, $t1, 0x02EC
        sw      $t1, 0x24($t0)          # VI_H_START: 108..748
        lui     $t1, 0x0025
        ori     $t1, $t1, 0x01FF
        sw      $t1, 0x28($t0)          # VI_V_START: 37..511
        lui     $t1, 0x000E
        ori     $t1, $t1, 0x0204
        sw      $t1, 0x2C($t0)          # VI_V_BURST
        ori     $t1, $zero, 0x200
        sw      $t1, 0x30($t0)          # VI_X_SCALE: 320 of 640
        ori     $t1, $zero, 0x40D
        sw      $t1, 0x34($t0)          # VI_Y_SCALE: 240 of 474 half-lines
        ori     $t1, $zero, 0x320E
        sw      $t1, 0x00($t0)          # VI_STATUS: 16-bit colour

        lui     $t5, 0xA410             # DPC registers
        ori     $t1, $zero, 0x15        # clear XBUS (lists come from RDRAM), freeze, flush
        sw      $t1, 0x0C($t5)          # DPC_STATUS
        lui     $t6, 0xA430             # MI registers
        or      $s1, $zero, $zero       # the list drawn next: 0 or 1

frame:
        sll     $t7, $s1, 3
        addu    $t7, $s0, $t7
        lw      $a0, 4($t7)             # list start
        lw      $a1, 8($t7)             # list end
        sll     $t8, $s1, 2
        addu    $t8, $s0, $t8
        lw      $a2, 20($t8)            # the framebuffer it draws
        sw      $a0, 0x00($t5)          # DPC_START
        sw      $a1, 0x04($t5)          # DPC_END: the core hands the list to the plugin
wait:
        lw      $t1, 0x08($t6)          # MI_INTR
        andi    $t1, $t1, 0x20          # DP
        beq     $t1, $zero, wait
        nop
        ori     $t1, $zero, 0x800       # MI_MODE: clear the DP interrupt
        sw      $t1, 0x00($t6)
        bne     $s2, $zero, idle        # still: the picture stays as drawn
        nop
        sw      $a2, 0x04($t0)          # VI_ORIGIN: show what the list drew
        sw      $zero, 0x10($t0)        # VI_CURRENT: clear a VI interrupt already pending
vblank:
        lw      $t1, 0x08($t6)          # MI_INTR
        andi    $t1, $t1, 0x08          # VI: the next vertical blank
        beq     $t1, $zero, vblank
        nop
        sw      $zero, 0x10($t0)        # VI_CURRENT: acknowledge it
        b       frame
        xori    $s1, $s1, 1

idle:
        sw      $zero, 0x10($t0)        # VI_CURRENT: acknowledge the VI interrupt
idlewait:
        lw      $t1, 0x08($t6)          # MI_INTR
        andi    $t1, $t1, 0x08          # VI
        beq     $t1, $zero, idlewait
        nop
        b       idle
        nop
