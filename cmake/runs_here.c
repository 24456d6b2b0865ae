/* Built with the 32-bit build's flags at configure time: exits 0 only where
   the kernel runs it and it is a 32-bit program indeed. */
int main(void) { return sizeof(void*) == 4 ? 0 : 1; }
