// The four LEDs on GPF4-GPF7, each lit while its pin is driven low.
#ifndef LEDTEST_H
#define LEDTEST_H

extern "C" {
void Led_Init(void);
void Led_Display(int data);  // bit i of data lights LED i; bits above 3 are ignored
void Led_DisplayAll(void);
}

#endif
