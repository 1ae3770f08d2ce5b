#include <KuvPixel.h>
int main() { return 0; }
