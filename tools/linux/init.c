/* The simulated board's first user process: says it runs, then echoes every line it reads from
 * the console, so that the UART's receive path (FIFO, time-out, interrupt) is exercised as well
 * as its transmit path; the line "reboot" restarts the board (the watchdog resets it and the
 * kernel boots again). Built static against the kernel's own nolibc. */
/* nolibc.h comes in on the command line. */

static void say(const char *s)
{
	write(1, s, strlen(s));
}

int main(void)
{
	char line[128];
	size_t n = 0;

	say("init: hello from user space\n");
	for (;;) {
		char c;
		if (read(0, &c, 1) != 1)
			continue;
		if (c == '\r' || c == '\n') {
			line[n] = 0;
			if (strcmp(line, "reboot") == 0)
				reboot(LINUX_REBOOT_CMD_RESTART);
			if (n > 0) {
				say("echo: ");
				say(line);
				say("\n");
			}
			n = 0;
		} else if (n < sizeof line - 1) {
			line[n++] = c;
		}
	}
}
