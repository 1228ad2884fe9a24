// Clock dividers, main PLL and a busy-wait delay.
#ifndef CLOCK_H
#define CLOCK_H

extern "C" {
void ChangeClockDivider(int hdivn, int pdivn);
void ChangeMPllValue(int mdiv, int pdiv, int sdiv);
void Delay(int time);
}

#endif
