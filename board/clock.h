// Clock dividers, main PLL and a busy-wait delay.
#ifndef CLOCK_H
#define CLOCK_H

extern "C" {
void ChangeClockDivider(int hdivn, int pdivn);
void ChangeMPllValue(int mdiv, int pdiv, int sdiv);
// The core leaves fast bus mode for asynchronous mode (CP15 control bits iA and nF), so that
// it runs from FCLK rather than HCLK: the chip needs it once HDIVN is set.
void AsyncBusMode(void);
void Delay(int time);
}

#endif
