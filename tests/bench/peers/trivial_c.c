/* Start-up peer: a C program that does nothing. */
int main(void) { return 0; }
